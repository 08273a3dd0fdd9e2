import { renderHook } from '@testing-library/react';
import { expect, test, vi } from 'vitest';
import { LauncherStreamProvider } from '@/shell/LauncherStreamContext';
import { advance, lastStream, serve, unreachable } from '@/testing/daemon';
import { formatLocalWindow } from './schedule';
import { useMaintenance } from './useMaintenance';

test.each([
  [[0], '22:00', '23:30', 180, 'Mon 01:00-02:30 UTC+03:00'],
  [[0], '02:00', '04:00', -480, 'Sat 18:00-20:00 UTC-08:00'],
  [[0, 1, 2, 3, 4, 5, 6], '23:00', '1:00', 330, 'Every day 04:30-06:30 UTC+05:30'],
  [[0], '02:00', '04:00', 0, undefined],
  [[0], '24:00', '04:00', 60, undefined],
  [[], '02:00', '04:00', 60, undefined],
])('days %j %s-%s at an offset of %i read %s', (days, start, end, offset, text) => {
  expect(formatLocalWindow({ days, start, end }, offset, '')).toBe(text);
});

test('the first fetch is retried, and does not lose an event that overtook it', async () => {
  vi.useFakeTimers();
  serve({ 'GET status': {}, 'GET maintenance': unreachable });
  const { result } = renderHook(() => useMaintenance(() => {}), {
    wrapper: LauncherStreamProvider,
  });
  await advance();
  lastStream().send({ pending_upgrades: [{ component: 'ovix' }] }, 'maintenance');
  serve({ 'GET status': {}, 'GET maintenance': { config: {}, pending_upgrades: [] } });
  await advance(2000);
  expect(result.current.status?.pending_upgrades).toEqual([{ component: 'ovix' }]);
});
