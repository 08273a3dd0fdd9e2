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

/**
 * Follows an operation that the daemon runs for as long as its progress stream is open, and
 * returns the function that abandons it. The stream is this tab's own, and lasts as long as the tab
 * does: it opens once the tab holds one of the browser's slots for progress streams, which it gives
 * back when the stream ends, and which the browser takes back from a tab that ends. Nothing is
 * reported after the last frame, a loss or the abandoning.
 */
export function openProgressStream<Frame extends ProgressFrame>(
  url: string,
  { onFrame, onLost }: ProgressHandlers<Frame>,
): () => void {
  let done = false;
  let close = () => {};
  const waiting = new AbortController();
  const follow = (release = () => {}) => {
    const stop = followProgress(url, {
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
    });
    close = () => {
      stop();
      release();
    };
  };
  const locks = tabLocks();
  // Without locks, the tabs cannot keep count together; each then has only its own streams.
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
