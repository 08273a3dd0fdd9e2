import { renderHook } from '@testing-library/react';
import { expect, test, vi } from 'vitest';
import { advance, serve } from '@/testing/daemon';
import {
  applyReply,
  type ChartData,
  decimateToSamples,
  type Metric,
  memoryCeiling,
  type Range,
} from './history';
import { useHistory } from './useHistory';

const NOW = Date.parse('2026-01-01T12:00:00Z');

function chart(points: Record<string, number>): ChartData {
  const data = Object.entries(points).map(([time, value]) => ({
    timestamp: `2026-01-01T${time}`,
    value,
  }));
  return {
    metric: 'network',
    range: '1h',
    chartType: 'dual-line',
    latestTimestamp: data.at(-1)?.timestamp,
    series: [{ name: 'Upstream', data }],
  };
}

test('an increment is merged by instant, whatever the zone it is written in', () => {
  const shown = chart({ '05:59:00-05:00': 1, '06:30:00-05:00': 2, '06:59:00-05:00': 3 });
  const merged = applyReply(shown, chart({ '11:59:00Z': 4, '07:00:00-05:00': 5 }), NOW);
  expect(merged.series?.[0]?.data?.map(({ value }) => value)).toEqual([2, 4, 5]);
  expect(applyReply(shown, chart({}), NOW)).toBe(shown);
});

test('a sparkline keeps the newest of its evenly spaced samples', () => {
  const points = Array.from({ length: 20 }, (_, value) => ({
    value,
    timestamp: new Date(NOW - (19 - value) * 5000).toISOString(),
  }));
  expect(decimateToSamples(points, 1, NOW)).toEqual([9, 11, 13, 15, 17, 19]);
});

test.each([
  ['metric', { metric: 'cpu', range: '1h' }],
  ['range', { metric: 'network', range: '6h' }],
] as const)('a late reply for the previous %s is dropped', async (_, selected) => {
  vi.useFakeTimers();
  const calls = serve({
    'GET metrics/history': async ({ query: { metric, range } }) => {
      if (metric === 'network' && range === '1h')
        await new Promise((resolve) => setTimeout(resolve, 1000));
      return { ...chart({ '12:00:00.9Z': 1 }), metric, range };
    },
  });
  const { result, rerender } = renderHook(
    ({ metric, range }: { metric: Metric; range: Range }) => useHistory(metric, range),
    { initialProps: { metric: 'network', range: '1h' } as { metric: Metric; range: Range } },
  );
  rerender(selected);
  await advance(2000);
  expect(result.current.chart).toMatchObject(selected);
  await advance(8000);
  expect(calls('GET metrics/history').at(-1)?.query).toEqual({
    ...selected,
    since: String(NOW / 1000),
  });
});

test('the memory axis does not count the cache twice', () => {
  const series = Object.entries({ Used: 3, Cached: 10, Available: 12.5 }).map(([name, value]) => ({
    name,
    data: [{ timestamp: '2026-01-01T00:00:00Z', value }],
  }));
  expect([memoryCeiling(series), memoryCeiling([])]).toEqual([16, 12]);
});
