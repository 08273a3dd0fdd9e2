import { useEffect, useRef } from 'react';
import { apiUrl, type Query } from './basePath';

interface ProgressFrame {
  complete?: boolean;
  error?: string;
  start_failed?: boolean;
}

export interface ProgressHandlers<Frame> {
  onFrame(frame: Frame): void;
  /** The stream broke before its last frame. */
  onLost(): void;
}

/**
 * Lets a progress stream open once the browser has a connection to spare for it, and gives the
 * function that hands that room back. Where the tabs of a browser share a worker, the worker keeps
 * count for all of them; a tab on its own opens at once.
 */
export type SlotBroker = (granted: () => void) => () => void;

const immediately: SlotBroker = (granted) => {
  granted();
  return () => {};
};
let broker = immediately;

export function setSlotBroker(next?: SlotBroker): void {
  broker = next ?? immediately;
}

/**
 * Follows an operation that the daemon runs for as long as its event stream is open, and returns
 * the function that abandons it. A browser reconnects a stream that ends, which here would run
 * the operation a second time, so the stream is closed on its last frame and on any error.
 */
export function openProgressStream<Frame extends ProgressFrame>(
  url: string,
  { onFrame, onLost }: ProgressHandlers<Frame>,
): () => void {
  let source: EventSource | undefined;
  let done = false;
  let release = () => {};
  const finish = () => {
    done = true;
    source?.close();
    release();
  };
  release = broker(() => {
    if (done) return;
    source = new EventSource(url, { withCredentials: true });
    source.onmessage = ({ data }) => {
      let frame: Frame;
      try {
        frame = JSON.parse(data);
      } catch (error) {
        console.error('Failed to parse progress frame:', error);
        return;
      }
      if (frame.complete || frame.error || frame.start_failed) finish();
      onFrame(frame);
    };
    source.onerror = () => {
      finish();
      onLost();
    };
  });
  return finish;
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
