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
  /** This tab's own stream ended for good. */
  lost(): void;
  /**
   * A stream broke that the browser may still get back: this tab's own, which it tries again, or
   * the one that another tab leads. That alone says nothing of the daemon: a tab that leaves or
   * reloads cuts its stream too.
   */
  faltered(): void;
  /** Events that another tab told went by unheard: what they changed has to be asked for again. */
  missed?(): void;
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
    else listener.faltered();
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
  /**
   * The daemon has no room for the stream yet, and has started nothing for it: it may be asked
   * again after `retryMs`.
   */
  refused(retryMs: number): void;
}

export const isLastFrame = ({ complete, error, start_failed }: ProgressFrame) =>
  !!(complete || error || start_failed);

/** How soon a refused stream may be asked for again when the daemon does not say. */
export const RETRY_REFUSED_MS = 1000;

/**
 * Follows an operation that the daemon runs for as long as its progress stream is open, and
 * returns the function that abandons it. The stream is read as a request of its own rather than as
 * an `EventSource`, which would ask again by itself after the stream ended, and so run the
 * operation a second time, and which does not say whether the daemon refused it.
 */
export function followProgress(url: string, listener: ProgressListener): () => void {
  const abandoned = new AbortController();
  let over = false;
  const end = () => {
    over = true;
    abandoned.abort();
  };
  const lose = () => {
    if (over) return;
    end();
    listener.lost();
  };
  const take = (data: string) => {
    let frame: ProgressFrame;
    try {
      frame = JSON.parse(data);
    } catch (error) {
      return listener.unreadable(String(error));
    }
    if (isLastFrame(frame)) end();
    listener.frame(frame);
  };
  void (async () => {
    const reply = await fetch(url, {
      headers: { Accept: 'text/event-stream' },
      cache: 'no-store',
      signal: abandoned.signal,
    });
    if (reply.status === 503 && !over) {
      over = true;
      const seconds = Number(reply.headers.get('Retry-After'));
      void reply.body?.cancel().catch(() => {});
      return listener.refused(seconds > 0 ? seconds * 1000 : RETRY_REFUSED_MS);
    }
    if (!reply.ok || !reply.body) return lose();
    const events = new EventParser(take);
    const decoder = new TextDecoder();
    const reader = reply.body.getReader();
    while (!over) {
      const { done, value } = await reader.read();
      if (done) break;
      events.push(decoder.decode(value, { stream: true }));
    }
    lose();
  })().catch(lose);
  return end;
}

/** Takes the bytes of an event stream as they come, and hands over the data of each message. */
class EventParser {
  private pending = '';
  private afterReturn = false;
  private data: string[] = [];
  private type = '';

  constructor(private readonly message: (data: string) => void) {}

  push(text: string): void {
    // A line break of two characters may come in two pieces.
    if (this.afterReturn && text.startsWith('\n')) text = text.slice(1);
    this.afterReturn = text.endsWith('\r');
    const lines = (this.pending + text).split(/\r\n|\r|\n/);
    this.pending = lines.pop()!;
    for (const line of lines) this.line(line);
  }

  private line(line: string): void {
    if (line === '') return this.dispatch();
    if (line.startsWith(':')) return;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
    if (field === 'data') this.data.push(value);
    else if (field === 'event') this.type = value;
  }

  private dispatch(): void {
    const [data, type] = [this.data, this.type];
    this.data = [];
    this.type = '';
    // Only unnamed events carry progress, as only they reach an EventSource's `onmessage`.
    if (data.length && (type === '' || type === 'message')) this.message(data.join('\n'));
  }
}

/**
 * Of the six connections that a browser opens to one host, the shared stream takes one and the
 * progress streams of all tabs at most this many, so that the tabs' requests always have room.
 */
export const PROGRESS_SLOTS = 3;
