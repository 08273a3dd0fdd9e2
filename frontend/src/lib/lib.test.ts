import { expect, test } from 'vitest';
import { formatUptime } from './format';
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
