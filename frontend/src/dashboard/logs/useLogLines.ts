import { useEffect, useRef, useState } from 'react';
import type { Query } from '@/api/basePath';
import { logFailure } from '@/api/http';
import { usePoll } from '@/lib/hooks';
import { filterQuery, type Filters, sourceQuery } from './filters';
import {
  append,
  fetchEarlier,
  fetchPage,
  isSameLine,
  type LogLine,
  NO_LINES,
  prepend,
  type Stretch,
} from './lines';

const TAIL_INTERVAL_MS = 2000;
const TAIL_LINES = 100;

/** Where the list must scroll, in the same frame in which its lines change. */
export type Scroll =
  | { to: 'opening' | 'top' | 'bottom' }
  | { to: 'same-lines'; added: number }
  | { to: 'line'; line: LogLine };

export function useLogLines(filters: Filters) {
  const { selectedComponents, selectedLevels, timeRange, followMode } = filters;
  const filterKey = JSON.stringify([selectedComponents, selectedLevels, timeRange]);
  const [{ stretch, scroll }, setView] = useState<{ stretch: Stretch; scroll?: Scroll }>({
    stretch: NO_LINES,
  });
  const [loading, setLoading] = useState(false);
  const [loadingEarlier, setLoadingEarlier] = useState(false);
  // Ends with the filters, and with it every request made under them.
  const session = useRef(new AbortController());
  const extending = useRef(false);

  async function loadLatest(signal: AbortSignal) {
    // The old lines stay until the new ones come, but must not be paged under the new filters.
    setView((view) => ({ stretch: { ...NO_LINES, lines: view.stretch.lines } }));
    setLoading(true);
    const selected = selectedComponents.length > 0 && selectedLevels.length > 0;
    const page = selected
      ? await fetchPage(filterQuery(filters), signal).catch(logFailure('Failed to fetch logs:'))
      : NO_LINES;
    if (signal.aborted) return;
    if (page) setView({ stretch: page, scroll: { to: 'opening' } });
    setLoading(false);
  }

  useEffect(() => {
    const controller = (session.current = new AbortController());
    void loadLatest(controller.signal);
    return () => controller.abort();
  }, [filterKey]);

  usePoll(
    async (signal) => {
      const tail = await fetchPage(
        { ...sourceQuery(filters), lines: TAIL_LINES, after_id: stretch.newestId },
        signal,
      ).catch(logFailure('Failed to fetch new logs:'));
      if (tail?.lines.length && !signal.aborted)
        setView((view) => ({ stretch: append(view.stretch, tail), scroll: { to: 'bottom' } }));
    },
    TAIL_INTERVAL_MS,
    { key: followMode && stretch.newestId ? filterKey : null },
  );

  const scrollTo = (target: Scroll) => setView((view) => ({ ...view, scroll: target }));

  /** Loads earlier lines where there are any, then scrolls to `target` or holds the view still. */
  async function extend(query: Query, enough: (oldestId: number) => boolean, target?: Scroll) {
    if (!stretch.hasMore || !stretch.oldestId || extending.current)
      return target && scrollTo(target);
    const { signal } = session.current;
    extending.current = true;
    setLoadingEarlier(true);
    const earlier = await fetchEarlier(query, stretch.oldestId, signal, enough);
    extending.current = false;
    setLoadingEarlier(false);
    if (signal.aborted) return;
    setView((view) => ({
      stretch: prepend(view.stretch, earlier),
      scroll: target ?? { to: 'same-lines', added: earlier.lines.length },
    }));
  }

  function jumpTo(match: LogLine) {
    const target: Scroll = { to: 'line', line: match };
    const older = match.id > 0 && match.id < (stretch.oldestId ?? 0);
    if (older) void extend(sourceQuery(filters), (oldestId) => oldestId <= match.id, target);
    else if (stretch.lines.some((line) => isSameLine(line, match))) scrollTo(target);
    else console.warn('The matching line is not among the loaded lines:', match.id);
  }

  return {
    ...stretch,
    scroll,
    loading,
    loadingEarlier,
    scrollTo,
    jumpTo,
    loadEarlier: () => extend(filterQuery(filters), () => true),
    loadAll: () => extend(filterQuery(filters), () => false, { to: 'top' }),
  };
}

export type LogLines = ReturnType<typeof useLogLines>;
