import { useEffect, useRef } from 'react';
import {
  followProgress,
  isLastFrame,
  type ProgressFrame,
  type ProgressListener,
} from '@/shell/streamFeed';
import { apiUrl, type Query } from './basePath';

export interface ProgressHandlers<Frame> {
  onFrame(frame: Frame): void;
  /** The stream broke before its last frame. */
  onLost(): void;
}

/**
 * Opens a progress stream and returns the function that abandons it. Where the tabs of a browser
 * share a worker, the worker holds the streams of all of them and keeps count; a tab on its own
 * opens its streams itself.
 */
export type ProgressRoute = (url: string, listener: ProgressListener) => () => void;

let route: ProgressRoute = followProgress;

export function setProgressRoute(next?: ProgressRoute): void {
  route = next ?? followProgress;
}

/**
 * Follows an operation that the daemon runs for as long as its progress stream is open, and
 * returns the function that abandons it. Nothing is reported after the last frame, a loss or the
 * abandoning.
 */
export function openProgressStream<Frame extends ProgressFrame>(
  url: string,
  { onFrame, onLost }: ProgressHandlers<Frame>,
): () => void {
  let done = false;
  const close = route(url, {
    frame(frame) {
      if (done) return;
      if (isLastFrame(frame)) done = true;
      onFrame(frame as Frame);
    },
    unreadable: (error) => console.error('Failed to parse progress frame:', error),
    lost() {
      if (done) return;
      done = true;
      onLost();
    },
  });
  return () => {
    done = true;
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
