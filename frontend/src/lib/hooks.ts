import { useEffect, useLayoutEffect, useReducer, useRef, useState } from 'react';

/** Lets a long-lived timer or subscription see the value of the latest render. */
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}

/**
 * Gives a function that calls back once the page has painted all that the caller set before it
 * was called: it renders the caller again, which holds, in the same commit, whatever else the
 * caller renders then, and calls back in the frame after the one that paints that commit. A page
 * whose thread is held between the commit and its frame shows the commit only once it is free, so
 * the commit itself tells nothing of when it was seen. A hidden page paints nothing and gets no
 * frames: it calls back at the commit, or as soon as the page is hidden.
 */
export function useWhenPainted(): (then: () => void) => void {
  const [waiting] = useState<{ render: number; then: () => void }[]>([]);
  const [asked] = useState({ renders: 0 });
  const [renders, renderAgain] = useReducer((count: number) => count + 1, 0);
  // Another rendering may come first, as for a click, which need not hold what was set before.
  useLayoutEffect(() => {
    while (waiting[0] && waiting[0].render <= renders) afterPaint(waiting.shift()!.then);
  });
  const [whenPainted] = useState(() => (then: () => void) => {
    waiting.push({ render: ++asked.renders, then });
    renderAgain();
  });
  return whenPainted;
}

/** Calls `then` once the page has painted what it holds now; see `useWhenPainted`. */
function afterPaint(then: () => void): void {
  const hidden = () => document.visibilityState === 'hidden';
  if (hidden()) return then();
  let frame = 0;
  const done = () => {
    document.removeEventListener('visibilitychange', onHidden);
    then();
  };
  const onHidden = () => {
    if (!hidden()) return;
    cancelAnimationFrame(frame);
    done();
  };
  document.addEventListener('visibilitychange', onHidden);
  // The first frame paints the commit; the next begins once that one is done.
  frame = requestAnimationFrame(() => (frame = requestAnimationFrame(done)));
}

/** Names what a request or poll is about. A new key starts it afresh; null suspends it. */
type Key = string | null;

export interface RequestState<T> {
  loading: boolean;
  data?: T;
  error?: unknown;
}

/** Runs `load` once per key. The outcome for one key is never reported under another. */
export function useRequest<T>(
  key: Key,
  load: (signal: AbortSignal) => Promise<T>,
): RequestState<T> {
  const [settled, setSettled] = useState<{ key: string; data?: T; error?: unknown }>();
  const latestLoad = useLatest(load);
  useEffect(() => {
    if (key === null) return;
    const controller = new AbortController();
    const settle = (outcome: { data?: T; error?: unknown }) => {
      if (!controller.signal.aborted) setSettled({ key, ...outcome });
    };
    latestLoad.current(controller.signal).then(
      (data) => settle({ data }),
      (error: unknown) => settle({ error }),
    );
    return () => {
      controller.abort();
      setSettled(undefined);
    };
  }, [key, latestLoad]);
  if (settled?.key !== key) return { loading: key !== null };
  return { loading: false, data: settled.data, error: settled.error };
}

interface PollOptions {
  key?: Key;
  /** The pause after a run that resolved to false, until the first one that does not. */
  retryMs?: number;
}

/** Runs `task` at once and then at every interval. The task handles its own failures. */
export function usePoll(
  task: (signal: AbortSignal) => Promise<unknown>,
  intervalMs: number,
  { key = '', retryMs }: PollOptions = {},
): void {
  const latestTask = useLatest(task);
  useEffect(() => {
    if (key === null) return;
    const controller = new AbortController();
    const run = () => latestTask.current(controller.signal);
    let timer: number | undefined;
    const start = async () => {
      const first = run();
      const failed = retryMs !== undefined && (await first) === false;
      if (controller.signal.aborted) return;
      timer = failed ? window.setTimeout(start, retryMs) : window.setInterval(run, intervalMs);
    };
    void start();
    return () => {
      controller.abort();
      clearTimeout(timer);
    };
  }, [key, intervalMs, retryMs, latestTask]);
}

/** Calls `action` once `delayMs` after the key last changed. */
export function useTimeout(key: Key, delayMs: number, action: () => void): void {
  const latest = useLatest({ action, delayMs });
  useEffect(() => {
    if (key === null) return;
    const timer = setTimeout(() => latest.current.action(), latest.current.delayMs);
    return () => clearTimeout(timer);
  }, [key, latest]);
}

/** The current time; renders the caller again at every tick while `ticking`. */
export function useNow(ticking: boolean, tickMs = 1000): number {
  const [, setTicks] = useState(0);
  useEffect(() => {
    if (!ticking) return;
    const timer = setInterval(() => setTicks((ticks) => ticks + 1), tickMs);
    return () => clearInterval(timer);
  }, [ticking, tickMs]);
  return Date.now();
}

/** State kept in browser storage under `key`. `revive` gets whatever is stored there, or null. */
export function useStoredState<T>(
  area: 'localStorage' | 'sessionStorage',
  key: string,
  revive: (stored: string | null) => T,
) {
  const [value, setValue] = useState(() => {
    try {
      return revive(window[area].getItem(key));
    } catch {
      return revive(null);
    }
  });
  useEffect(() => {
    try {
      window[area].setItem(key, typeof value === 'string' ? value : JSON.stringify(value));
    } catch {
      // A full or forbidden storage only costs the convenience.
    }
  }, [area, key, value]);
  return [value, setValue] as const;
}
