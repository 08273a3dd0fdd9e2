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

test('a pacer whose timer a throttled tab holds back runs what comes once the pause has passed', () => {
  let now = 0;
  vi.spyOn(performance, 'now').mockImplementation(() => now);
  // The timer never fires, as in a tab whose timers wait for the next minute.
  vi.spyOn(window, 'setTimeout').mockImplementation((() => 1) as never);
  const seen: string[] = [];
  for (const latestOnly of [false, true]) {
    const pacer = new Pacer(500, latestOnly);
    const show = (state: string) => pacer.push(() => seen.push(state));
    show('stopping');
    show('stopped');
    now += 499;
    show('starting');
    now += 1;
    show('running');
    seen.push('|');
  }
  expect(seen.join(' ')).toBe('stopping stopped | stopping stopped starting running |');
});
