// The daemon's event stream and progress streams as one connection delivers them.
import type {
  AvailableVersionInfo,
  DownloadProgress,
  PendingUpgrade,
  SemanticEvent,
  StateChangeEvent,
  StatusSnapshot,
} from '@/api/records';
import { mergeIntoStatus } from '@/api/supervisorStatus';

export interface StreamEvents {
  status: StatusSnapshot;
  stateChange: StateChangeEvent;
  downloadProgress: DownloadProgress;
  versionAvailable: AvailableVersionInfo;
  semanticEvent: SemanticEvent;
  maintenance: { pending_upgrades?: PendingUpgrade[] | null };
  restarting: unknown;
  ping: string;
}
export type EventName = keyof StreamEvents;

const EVENT_NAMES: EventName[] = [
  'status',
  'stateChange',
  'downloadProgress',
  'versionAvailable',
  'semanticEvent',
  'maintenance',
  'restarting',
  'ping',
];

export interface FeedListener {
  /** Every open, the first one and each after the browser reconnected. */
  open(): void;
  event(name: EventName, payload: unknown): void;
  /** The stream ended for good. */
  lost(): void;
  /** The stream is gone for now, and another is on its way. */
  interrupted?(): void;
}

export interface Feed {
  close(): void;
}

/** One connection of our own. It reconnects by itself until the daemon refuses it. */
export function ownFeed(url: string, listener: FeedListener): Feed & { readonly open: boolean } {
  const source = new EventSource(url);
  source.onopen = () => listener.open();
  source.onerror = () => {
    if (source.readyState === EventSource.CLOSED) listener.lost();
  };
  for (const name of EVENT_NAMES)
    source.addEventListener(name, ({ data }) => listener.event(name, parsePayload(data)));
  return {
    close: () => source.close(),
    get open() {
      return source.readyState === EventSource.OPEN;
    },
  };
}

/** The cached `status` after `name` arrived: a new one replaces it, an event is merged in. */
export function latestStatus(
  snapshot: StatusSnapshot | undefined,
  name: EventName,
  payload: unknown,
): StatusSnapshot | undefined {
  if (name === 'status') return payload as StatusSnapshot;
  return snapshot && mergeIntoStatus(snapshot, name, payload);
}

function parsePayload(data: string): unknown {
  try {
    return JSON.parse(data);
  } catch {
    return data;
  }
}

/** What a progress stream sends. Its last frame ends it, and so does any error. */
export interface ProgressFrame {
  complete?: boolean;
  error?: string;
  start_failed?: boolean;
}

export interface ProgressListener {
  frame(frame: ProgressFrame): void;
  /** A frame that was not JSON, which is skipped. */
  unreadable(error: string): void;
  /** The stream broke before its last frame. */
  lost(): void;
}

export const isLastFrame = ({ complete, error, start_failed }: ProgressFrame) =>
  !!(complete || error || start_failed);

/**
 * Follows an operation that the daemon runs for as long as its progress stream is open, and
 * returns the function that abandons it. A browser reconnects a stream that ends, which here would
 * run the operation a second time, so the stream is closed on its last frame and on any error.
 */
export function followProgress(url: string, listener: ProgressListener): () => void {
  const source = new EventSource(url, { withCredentials: true });
  source.onmessage = ({ data }) => {
    let frame: ProgressFrame;
    try {
      frame = JSON.parse(data);
    } catch (error) {
      return listener.unreadable(String(error));
    }
    if (isLastFrame(frame)) source.close();
    listener.frame(frame);
  };
  source.onerror = () => {
    source.close();
    listener.lost();
  };
  return () => source.close();
}

/**
 * Of the six connections that a browser opens to one host, the shared stream takes one and the
 * progress streams of all tabs at most this many, so that the tabs' requests always have room.
 */
export const PROGRESS_SLOTS = 3;
