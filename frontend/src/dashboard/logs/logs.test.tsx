import { act, render, renderHook } from '@testing-library/react';
import { expect, test, vi } from 'vitest';
import { advance, type Call, muteErrors, serve, unreachable } from '@/testing/daemon';
import { filterQuery, type Filters, reviveFilters, withComponents } from './filters';
import type { LogLine } from './lines';
import { highlightText, renderAnsi } from './text';
import { useLogLines } from './useLogLines';

const FILTERS = withComponents(reviveFilters(null), ['ovix', 'guacd']);

/** A log of the lines 1 to 6, served in pages of two. */
function page({ query }: Call) {
  const newestId = Number(query.before_id ?? 7) - 1;
  return {
    lines: [{ id: newestId - 1 }, { id: newestId }],
    oldestId: newestId - 1,
    newestId,
    hasMore: newestId > 2,
  };
}

async function open(route: (call: Call) => unknown, filters = FILTERS) {
  vi.useFakeTimers();
  serve({ 'GET logs/merged': route });
  const { result, rerender } = renderHook((shown: Filters) => useLogLines(shown), {
    initialProps: filters,
  });
  await advance();
  return { log: result, rerender, ids: () => result.current.lines.map(({ id }) => id) };
}

test('loading everything stays incomplete after a failed batch, and can go on', async () => {
  muteErrors();
  const { log, ids } = await open((call) =>
    call.query.before_id === '3' ? unreachable() : page(call),
  );
  await act(() => log.current.loadAll());
  expect([ids(), log.current.hasMore]).toEqual([[3, 4, 5, 6], true]);
  serve({ 'GET logs/merged': page });
  await act(() => log.current.loadAll());
  expect([ids(), log.current.hasMore]).toEqual([[1, 2, 3, 4, 5, 6], false]);
});

test('a jump loads no further back than its target', async () => {
  const { log, ids } = await open(page);
  await act(async () => log.current.jumpTo({ id: 4 } as LogLine));
  expect(ids()).toEqual([3, 4, 5, 6]);
});

test('earlier lines asked for under the previous filters are dropped', async () => {
  const { log, rerender, ids } = await open(async (call) => {
    if (call.query.before_id) await new Promise((resolve) => setTimeout(resolve, 1000));
    return page(call);
  });
  act(() => void log.current.loadEarlier());
  rerender({ ...FILTERS, selectedLevels: ['ERROR'] });
  await advance(2000);
  expect(ids()).toEqual([5, 6]);
});

test('following never shows a line twice', async () => {
  const { ids } = await open(
    (call) => (call.query.after_id ? { lines: [{ id: 7 }] } : page(call)),
    { ...FILTERS, followMode: true },
  );
  await advance(6000);
  expect(ids()).toEqual([5, 6, 7]);
});

test('a new component is selected while a deselected one stays so', () => {
  const next = withComponents({ ...FILTERS, selectedComponents: ['ovix'] }, [
    'ovix',
    'guacd',
    'rdp-proxy',
  ]);
  expect(next.selectedComponents).toEqual(['ovix', 'rdp-proxy']);
});

test('only filters that leave something out are sent', () => {
  vi.useFakeTimers({ now: Date.parse('2026-01-01T12:00:00Z') });
  expect(filterQuery(FILTERS)).toEqual({ components: 'ovix,guacd' });
  expect(
    filterQuery({ ...FILTERS, selectedLevels: ['WARN', 'ERROR'], timeRange: { preset: '15m' } }),
  ).toMatchObject({ level: 'ERROR,WARN', start: '2026-01-01T11:45:00.000Z' });
});

test('log text never becomes markup, and a search text never a pattern', () => {
  const { container } = render(
    <>
      {renderAnsi('\x1b[31m<img src=x>\x1b[0m ')}
      {highlightText('A.b axb <i>', 'a.b')}
    </>,
  );
  expect(container.textContent).toBe('<img src=x> A.b axb <i>');
  expect(container.querySelector('img, i')).toBeNull();
  expect(container.querySelector('span')?.style.color).toBe('rgb(187, 0, 0)');
  expect([...container.querySelectorAll('mark')].map((mark) => mark.textContent)).toEqual(['A.b']);
});
