// The stretch of the merged log that is loaded, and how it grows at either end.
import type { Query } from '@/api/basePath';
import { get, logFailure } from '@/api/http';

const PAGE_LINES = 500;

export interface LogLine {
  id: number;
  component: string;
  timestamp: string;
  level: string;
  pid?: number;
  text: string;
}

export interface Stretch {
  /** Oldest first. */
  lines: LogLine[];
  /** Older lines exist. */
  hasMore: boolean;
  oldestId?: number;
  newestId?: number;
}

/** The daemon's own lines are stamped to the microsecond, which is wider than the column. */
export const shortTimestamp = (timestamp: string) => timestamp.replace(/(\.\d{3})\d+$/, '$1');

export const NO_LINES: Stretch = { lines: [], hasMore: false };

export async function fetchPage(query: Query, signal: AbortSignal): Promise<Stretch> {
  const page = await get<Partial<Stretch>>('logs/merged', {
    query: { lines: PAGE_LINES, ...query },
    signal,
  });
  return { ...page, lines: page.lines ?? [], hasMore: !!page.hasMore };
}

/**
 * The lines before `oldestId`, page by page, until there are no more or `enough` says so. A
 * failure ends it with what was collected and `hasMore` still set: the list is not complete.
 */
export async function fetchEarlier(
  query: Query,
  oldestId: number,
  signal: AbortSignal,
  enough: (oldestId: number) => boolean,
): Promise<Stretch> {
  const pages: LogLine[][] = [];
  let hasMore = true;
  do {
    const page = await fetchPage({ ...query, before_id: oldestId }, signal).catch(
      logFailure('Failed to load earlier logs:'),
    );
    if (!page) break;
    pages.unshift(page.lines);
    hasMore = page.hasMore && page.lines.length > 0 && !!page.oldestId;
    oldestId = page.oldestId || oldestId;
  } while (hasMore && !enough(oldestId));
  return { lines: pages.flat(), hasMore, oldestId };
}

export function prepend(shown: Stretch, earlier: Stretch): Stretch {
  return { ...earlier, lines: earlier.lines.concat(shown.lines), newestId: shown.newestId };
}

/** Polls can overlap, so lines that are already there are skipped. */
export function append(shown: Stretch, tail: Stretch): Stretch {
  const fresh = tail.lines.filter(({ id }) => id > (shown.newestId ?? 0));
  return fresh.length === 0
    ? shown
    : { ...shown, lines: shown.lines.concat(fresh), newestId: fresh.at(-1)!.id };
}

/** Lines read from the log files rather than the database have no id. */
export function isSameLine(line: LogLine, match: LogLine): boolean {
  return match.id > 0
    ? line.id === match.id
    : line.timestamp === match.timestamp && line.text === match.text;
}
