import { act, render } from '@testing-library/react';
import { createElement, useState } from 'react';
import { expect, test, vi } from 'vitest';
import { formatUptime } from './format';
import { useWhenDrawn } from './hooks';
import { Pacer, type WhenDrawn } from './pacer';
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
 * Plays `script` to a pacer of half a second: "name@ms" hands it an action at that time, and
 * "name:key@ms" one that leads to the step `key`; "name+late@ms" one after which the page is busy
 * for `late`, and draws the step that it ran only then. "clear@ms" clears it, "clear:key@ms" with
 * `key` shown; "timer@ms" fires its timer then, if due, "busy@ms" holds the page's thread until
 * then, so that a timer that comes due meanwhile fires only then, and "wait@ms" only lets time
 * pass; "hide@ms" and "show@ms" hide the page and show it again. The page draws each step as soon as it is free to, before a timer that comes due with it.
 * The pacer's timer fires when due if it `keepsTime`, else only when the script says, as in a
 * throttled tab.
 */
function play(script: string, keepsTime: boolean): string {
  let now = 0;
  let timer: { fire: () => void; at: number } | undefined;
  let drawings: { then: () => void; at: number }[] = [];
  let busyFor = 0;
  let hidden = false;
  vi.spyOn(performance, 'now').mockImplementation(() => now);
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() =>
    hidden ? 'hidden' : 'visible',
  );
  vi.spyOn(window, 'setTimeout').mockImplementation(((fire: () => void, ms: number) => {
    timer = { fire, at: now + ms };
    return 1;
  }) as never);
  vi.spyOn(window, 'clearTimeout').mockImplementation(() => (timer = undefined));
  const whenDrawn = (then: () => void) => {
    drawings.push({ then, at: now + busyFor });
    busyFor = 0;
  };
  // Draws what is due by `until`, and fires the timer if `timers` lets it, in the order due.
  const runUntil = (until: number, timers: boolean) => {
    for (;;) {
      const [drawing] = drawings.filter(({ at }) => at <= until).sort((a, b) => a.at - b.at);
      const due = timers && timer && timer.at <= until ? timer : undefined;
      if (!drawing && !due) return;
      if (drawing && (!due || drawing.at <= due.at)) {
        now = Math.max(now, drawing.at);
        drawings = drawings.filter((it) => it !== drawing);
        drawing.then();
      } else {
        now = Math.max(now, due!.at);
        timer = undefined;
        due!.fire();
      }
    }
  };

  const seen: string[] = [];
  const pacer = new Pacer<string>(500, whenDrawn);
  for (const step of script.split(' ')) {
    const [action, at] = step.split('@') as [string, string];
    const [named, key] = action.split(':') as [string, string?];
    const [name, late] = named.split('+') as [string, string?];
    if (name === 'hide' || name === 'show') {
      runUntil(Number(at), keepsTime);
      now = Number(at);
      hidden = name === 'hide';
      continue;
    }
    if (name === 'busy') {
      now = Number(at);
      runUntil(now, true);
      continue;
    }
    runUntil(Number(at), keepsTime);
    now = Number(at);
    if (name === 'timer') runUntil(now, true);
    else if (name === 'clear') pacer.clear(key);
    else if (name !== 'wait')
      pacer.push(() => {
        seen.push(`${name}@${now}`);
        busyFor = Number(late ?? 0);
      }, key);
  }
  return seen.join(' ');
}

/** What a pacer runs, given each script, when its timer keeps time and when it is held back. */
const paced: Record<'keeps time' | 'is held back', [string, string][]> = {
  'keeps time': [
    ['a@0 b@0 c@0 wait@5000', 'a@0 b@500 c@1000'],
    ['a@0 b@700 c@900 wait@5000', 'a@0 b@700 c@1200'],
    ['a@0 b@0 clear@100 c@200 wait@5000', 'a@0 c@200'],
    // A restart as the daemon tells it: each state's first text comes before the change into it.
    // Three states, read in a second, the last as soon as its turn comes.
    [
      'text:restarting@0 stop:restarting@1 text:starting@39 text:starting@39 start:starting@40 text:running@530 run:running@531 wait@5000',
      'text@0 stop@1 text@500 text@500 start@500 text@1000 run@1000',
    ],
    // What joins a waiting step moves no turn; only the last waiting step or the one shown is
    // joined, and an action without a key never joins.
    ['a:x@0 b:y@100 c:y@400 d:x@450 e:x@460 wait@5000', 'a@0 b@500 c@500 d@1000 e@1000'],
    ['a:x@0 b:x@600 c:y@700 d@800 e@900 wait@5000', 'a@0 b@600 c@700 d@1200 e@1700'],
    // After a clear the step that was shown then is known, and joined.
    ['a:x@0 b:y@0 clear:y@100 c:y@200 d:z@300 wait@5000', 'a@0 c@200 d@300'],
    // A step shown late by less than a pause, as when the page was busy as its turn came, keeps a
    // whole pause from when it was shown; those late by more are caught up with at once.
    ['a@0 b@0 c@0 busy@650 wait@5000', 'a@0 b@650 c@1150'],
    ['a@0 b@0 c@0 busy@800 wait@5000', 'a@0 b@800 c@1300'],
    [
      'text:restarting@0 stop:restarting@1 text:starting@39 start:starting@40 busy@650 text:running@660 run:running@661 wait@5000',
      'text@0 stop@1 text@650 start@650 text@1150 run@1150',
    ],
    ['a@0 b@0 c@0 d@0 busy@1200 wait@5000', 'a@0 b@1200 c@1200 d@1700'],
    ['a@0 b@0 c@0 busy@3000 d@3100 wait@5000', 'a@0 b@3000 c@3000 d@3100'],
    // So does one that the page draws late, as when it is busy as it takes a change in, however late.
    ['a+100@0 b@100 c@100 wait@5000', 'a@0 b@600 c@1100'],
    ['a@0 b+100@0 c@0 wait@5000', 'a@0 b@500 c@1100'],
    [
      'text+200:restarting@0 stop:restarting@200 text:starting@200 start:starting@200 text:running@530 run:running@531 wait@5000',
      'text@0 stop@200 text@700 start@700 text@1200 run@1200',
    ],
    ['a+1200@0 b@0 c@0 wait@5000', 'a@0 b@1700 c@2200'],
    // A drawing told after a clear is that of a step that no longer counts.
    ['a+100@0 clear@50 b@60 c@70 wait@5000', 'a@0 b@60 c@560'],
  ],
  'is held back': [
    // What would have run by then runs together, whether a timer or a new action wakes it; what
    // comes before its turn waits for the timer.
    ['a@0 b@0 c@0 timer@10000 d@10100 e@10200 timer@20000', 'a@0 b@10000 c@10000 d@10100 e@20000'],
    ['a@0 b@0 c@0 d@700 e@2600', 'a@0 b@700 c@2600 d@2600 e@2600'],
    ['a:x@0 b:y@0 c:y@300 d:z@2000 e:z@2100 timer@10000', 'a@0 b@2000 c@2000 d@2000 e@2100'],
    // While the page is hidden, each step counts from its turn, however it came to run, so that
    // when the page is shown again it has missed no more than an ordinary tab would have.
    ['hide@0 a@0 b@0 c@0 d@700 e@1300 show@2100 timer@2100', 'a@0 b@700 c@1300 d@2100 e@2100'],
    ['hide@0 a@0 b@100 c@600 d@900 e@1400 show@1600 timer@1600', 'a@0 b@600 c@1400 d@1600'],
  ],
};

for (const [timer, cases] of Object.entries(paced))
  test.each(cases)(`a pacer whose timer ${timer}, given %s, runs %s`, (script, seen) => {
    expect(play(script, timer === 'keeps time')).toBe(seen);
  });

test.each(['new', 'old'])(
  'a drawing asked for after %s is set is told once the page shows it, also when nothing changed',
  (text) => {
    let show!: (text: string) => void;
    let whenDrawn!: WhenDrawn;
    function Page() {
      const [shown, setShown] = useState('old');
      [show, whenDrawn] = [setShown, useWhenDrawn()];
      return createElement('p', null, shown);
    }
    const { container } = render(createElement(Page));
    const seen: string[] = [];
    act(() => {
      show(text);
      whenDrawn(() => seen.push(container.textContent!));
      expect(seen).toEqual([]);
    });
    expect(seen).toEqual([text]);
  },
);
