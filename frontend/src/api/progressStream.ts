import { useEffect, useRef } from 'react';
import {
  followProgress,
  isLastFrame,
  PROGRESS_SLOTS,
  type ProgressFrame,
} from '@/shell/streamFeed';
import { takeAny, tabLocks } from '@/shell/tabLocks';
import { apiUrl, BASE_PATH, type Query } from './basePath';

export interface ProgressHandlers<Frame> {
  onFrame(frame: Frame): void;
  /** The stream broke before its last frame. */
  onLost(): void;
}

/** One lock for each progress stream that the tabs of a browser may hold at once. */
const SLOTS = Array.from(
  { length: PROGRESS_SLOTS },
  (_, slot) => `launcher-progress ${BASE_PATH} ${slot}`,
);

const BROWSER_KEY = 'launcher-browser';
/** What the daemon takes for a browser's name. */
const BROWSER_NAME = /^[0-9A-Za-z_-]{1,64}$/;
let pageBrowserName: string | undefined;

/**
 * The name under which the daemon counts the progress streams of this browser profile: the same in
 * each of its tabs, as they share its storage. It is random, so that no other browser can count
 * against it. A page that may not use the storage has a name of its own.
 */
export function browserName(): string {
  const fresh = () =>
    Array.from(crypto.getRandomValues(new Uint8Array(12)), (byte) =>
      byte.toString(16).padStart(2, '0'),
    ).join('');
  try {
    const stored = localStorage.getItem(BROWSER_KEY);
    if (stored && BROWSER_NAME.test(stored)) return stored;
    const name = fresh();
    localStorage.setItem(BROWSER_KEY, name);
    return name;
  } catch {
    return (pageBrowserName ??= fresh());
  }
}

/**
 * Follows an operation that the daemon runs for as long as its progress stream is open, and
 * returns the function that abandons it. The stream is this tab's own, and lasts as long as the tab
 * does: it opens once the tab holds one of the browser's slots for progress streams, which it gives
 * back when the stream ends, and which the browser takes back from a tab that ends. Nothing is
 * reported after the last frame, a loss or the abandoning.
 *
 * The daemon, too, holds only so many progress streams of one browser, since the tabs' own count
 * cannot tell a tab that stands still from one that is gone. It refuses another before it starts
 * anything, and the tab keeps its slot and asks again until one of the browser's streams has ended.
 */
export function openProgressStream<Frame extends ProgressFrame>(
  url: string,
  { onFrame, onLost }: ProgressHandlers<Frame>,
): () => void {
  let done = false;
  let close = () => {};
  const waiting = new AbortController();
  const named = `${url}${url.includes('?') ? '&' : '?'}browser=${encodeURIComponent(browserName())}`;
  const follow = (release = () => {}) => {
    let retry: ReturnType<typeof setTimeout> | undefined;
    let stop = () => {};
    const ask = () => {
      stop = followProgress(named, {
        frame(frame) {
          if (done) return;
          if (isLastFrame(frame)) {
            done = true;
            release();
          }
          onFrame(frame as Frame);
        },
        unreadable: (error) => console.error('Failed to parse progress frame:', error),
        lost() {
          release();
          if (done) return;
          done = true;
          onLost();
        },
        refused(retryMs) {
          if (!done) retry = setTimeout(ask, retryMs);
        },
      });
    };
    close = () => {
      clearTimeout(retry);
      stop();
      release();
    };
    ask();
  };
  const locks = tabLocks();
  // Without locks the tabs cannot keep count together, and only the daemon's count holds.
  if (!locks) follow();
  else
    takeAny(locks, SLOTS, waiting.signal).then(
      (release) => (done ? release() : follow(release)),
      () => {},
    );
  return () => {
    done = true;
    waiting.abort();
    close();
  };
}

/** Holds at most one progress stream, and closes it when the calling screen goes away. */
export function useProgressStream<Frame extends ProgressFrame>() {
  const closeCurrent = useRef<() => void>(undefined);
  const close = () => closeCurrent.current?.();
  useEffect(() => close, []);
  return {
    close,
    open(path: string, query: Query, handlers: ProgressHandlers<Frame>) {
      close();
      closeCurrent.current = openProgressStream(apiUrl(path, query), handlers);
    },
  };
}
