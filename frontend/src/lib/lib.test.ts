import { expect, test, vi } from 'vitest';
import { formatUptime } from './format';
import { Pacer } from './pacer';
import { copyText } from './util';

test.each([
  [59, 'days', '59s'],
  [61, 'days', '1m 1s'],
  [3661, 'days', '1h 1m'],
  [90_061, 'days', '1d 1h'],
  [90_061, 'hours', '25h 1m'],
  [-5, 'days', undefined],
] as const)('%i s of uptime in %s read %s', (seconds, largest, text) => {
  expect(formatUptime('1970-01-01T00:00:00Z', seconds * 1000, largest)).toBe(text);
});

test('copying works without the clipboard object', async () => {
  let copied;
  document.execCommand = () => Boolean((copied = document.querySelector('textarea')?.value));
  expect(await copyText('secret')).toBe(true);
  expect(copied).toBe('secret');
  expect(document.querySelector('textarea')).toBeNull();
});

/**
 * Plays `script` to a pacer of half a second: "name@ms" hands it an action at that time, "clear@ms"
 * clears it, "timer@ms" fires its timer then, if due, and "wait@ms" only lets time pass. Its timer
 * fires when due if it `keepsTime`, else only when the script says, as in a throttled tab.
 */
function play(script: string, keepsTime: boolean): string {
  let now = 0;
  let timer: { fire: () => void; at: number } | undefined;
  vi.spyOn(performance, 'now').mockImplementation(() => now);
  vi.spyOn(window, 'setTimeout').mockImplementation(((fire: () => void, ms: number) => {
    timer = { fire, at: now + ms };
    return 1;
  }) as never);
  vi.spyOn(window, 'clearTimeout').mockImplementation(() => (timer = undefined));
  const fire = () => {
    const due = timer;
    timer = undefined;
    due?.fire();
  };

  const seen: string[] = [];
  const pacer = new Pacer(500);
  for (const step of script.split(' ')) {
    const [name, at] = step.split('@') as [string, string];
    while (keepsTime && timer && timer.at <= Number(at)) {
      now = timer.at;
      fire();
    }
    now = Number(at);
    if (name === 'timer') {
      if (timer && timer.at <= now) fire();
    } else if (name === 'clear') pacer.clear();
    else if (name !== 'wait') pacer.push(() => seen.push(`${name}@${now}`));
  }
  return seen.join(' ');
}

test.each([
  ['keeps time', 'a@0 b@0 c@0 wait@5000', 'a@0 b@500 c@1000', true],
  ['keeps time', 'a@0 b@700 c@900 wait@5000', 'a@0 b@700 c@1200', true],
  ['keeps time', 'a@0 b@0 clear@100 c@200 wait@5000', 'a@0 c@200', true],
  // What would have run by then runs together, whether a timer or a new action wakes it; what
  // comes before its turn waits for the timer.
  [
    'is held back',
    'a@0 b@0 c@0 timer@10000 d@10100 e@10200 timer@20000',
    'a@0 b@10000 c@10000 d@10100 e@20000',
    false,
  ],
  ['is held back', 'a@0 b@0 c@0 d@700 e@2600', 'a@0 b@700 c@2600 d@2600 e@2600', false],
])('a pacer whose timer %s, given %s, runs %s', (_, script, seen, keepsTime) => {
  expect(play(script, keepsTime)).toBe(seen);
});
