// The daemon's event stream as one connection delivers it, both in a tab and in the worker that
// the tabs of one browser share. Nothing here may touch the window: the worker has none.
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

/** What a tab tells the shared worker. */
export type TabMessage =
  | { type: 'hello'; url: string }
  | { type: 'bye' }
  | { type: 'alive' }
  | { type: 'follow'; id: number; url: string }
  | { type: 'unfollow'; id: number };
/** What the shared worker tells a tab. */
export type HubMessage =
  | { type: 'beat' }
  | { type: 'open' }
  | { type: 'event'; name: EventName; payload: unknown }
  | { type: 'lost' }
  | { type: 'unsupported' }
  | { type: 'dropped' }
  | { type: 'frame'; id: number; frame: ProgressFrame }
  | { type: 'unreadable'; id: number; error: string }
  | { type: 'broken'; id: number };

/**
 * Of the six connections that a browser opens to one host, the shared stream takes one and the
 * progress streams of all tabs at most this many, so that the tabs' requests always have room.
 */
export const PROGRESS_SLOTS = 3;
/** How often the worker and each of its tabs tell each other that they are still there. */
export const BEAT_MS = 2000;
/**
 * A tab that has not answered for this long has gone, or its page no longer runs: the worker
 * forgets it, with its progress streams, and tells it so in case it comes back.
 */
export const TAB_SILENCE_MS = 8000;
/** A worker that has said nothing for this long has ended; its tabs follow on without it. */
export const WORKER_SILENCE_MS = 6000;

interface Port {
  postMessage(message: HubMessage): void;
  onmessage: ((event: MessageEvent<TabMessage>) => void) | null;
}

interface Tab {
  port: Port;
  heard: number;
  follows: Map<number, Follow>;
}

interface Follow {
  tab: Tab;
  id: number;
  url: string;
  /** Set once the stream is open; until then it waits for a slot. */
  close?: () => void;
}

/**
 * Keeps one stream for every tab that has said hello, and hands each of them every event. A tab
 * that comes later gets the open and the cached `status` at once. It also holds the progress
 * streams of all tabs, at most `PROGRESS_SLOTS` at once and the rest in the order asked, so that
 * the count holds whatever a tab's own timers do. A tab that says goodbye or stops answering
 * leaves nothing behind; the stream is closed when no tab is left, and forgotten when it is lost,
 * so that the next hello opens a new one.
 */
export class StreamHub {
  private readonly tabs = new Map<Port, Tab>();
  private feed?: ReturnType<typeof ownFeed>;
  private snapshot?: StatusSnapshot;
  private waiting: Follow[] = [];
  private following = new Set<Follow>();
  private beating?: ReturnType<typeof setInterval>;

  constructor(private readonly canStream = typeof EventSource !== 'undefined') {}

  connect(port: Port): void {
    port.onmessage = ({ data }) => this.receive(port, data);
  }

  private receive(port: Port, message: TabMessage): void {
    const tab = this.tabs.get(port);
    if (tab) tab.heard = Date.now();
    switch (message.type) {
      case 'hello':
        return this.attach(port, message.url);
      case 'bye':
        return tab && this.drop(tab);
      case 'follow':
        if (!tab) return port.postMessage({ type: 'broken', id: message.id });
        return this.follow(tab, message.id, message.url);
      case 'unfollow': {
        const follow = tab?.follows.get(message.id);
        if (follow) this.unfollow(follow);
        return this.grant();
      }
    }
  }

  private attach(port: Port, url: string): void {
    if (!this.canStream) return port.postMessage({ type: 'unsupported' });
    if (this.tabs.has(port)) return;
    this.tabs.set(port, { port, heard: Date.now(), follows: new Map() });
    this.beating ??= setInterval(() => this.beat(), BEAT_MS);
    if (!this.feed) {
      this.feed = ownFeed(url, {
        open: () => this.broadcast({ type: 'open' }),
        event: (name, payload) => this.forward(name, payload),
        lost: () => this.lose(),
      });
    } else if (this.feed.open) {
      port.postMessage({ type: 'open' });
    }
    if (this.snapshot) port.postMessage({ type: 'event', name: 'status', payload: this.snapshot });
  }

  /** Tells every tab that the worker is there, and forgets those that have stopped answering. */
  private beat(): void {
    const now = Date.now();
    for (const tab of [...this.tabs.values()]) {
      if (now - tab.heard > TAB_SILENCE_MS) {
        this.drop(tab);
        tab.port.postMessage({ type: 'dropped' });
      } else {
        tab.port.postMessage({ type: 'beat' });
      }
    }
  }

  private drop(tab: Tab): void {
    this.tabs.delete(tab.port);
    for (const follow of tab.follows.values()) this.unfollow(follow);
    this.grant();
    if (this.tabs.size > 0) return;
    clearInterval(this.beating);
    this.beating = undefined;
    this.forget();
  }

  private follow(tab: Tab, id: number, url: string): void {
    const follow: Follow = { tab, id, url };
    tab.follows.set(id, follow);
    this.waiting.push(follow);
    this.grant();
  }

  private unfollow(follow: Follow): void {
    follow.tab.follows.delete(follow.id);
    follow.close?.();
    this.following.delete(follow);
    this.waiting = this.waiting.filter((it) => it !== follow);
  }

  /** Opens the waiting progress streams in their order, while there is a slot for them. */
  private grant(): void {
    while (this.following.size < PROGRESS_SLOTS && this.waiting.length) {
      const follow = this.waiting.shift()!;
      const { port } = follow.tab;
      const { id } = follow;
      const done = () => {
        this.unfollow(follow);
        this.grant();
      };
      this.following.add(follow);
      follow.close = followProgress(follow.url, {
        frame(frame) {
          if (isLastFrame(frame)) done();
          port.postMessage({ type: 'frame', id, frame });
        },
        unreadable: (error) => port.postMessage({ type: 'unreadable', id, error }),
        lost() {
          done();
          port.postMessage({ type: 'broken', id });
        },
      });
    }
  }

  private forward(name: EventName, payload: unknown): void {
    this.snapshot = latestStatus(this.snapshot, name, payload);
    this.broadcast({ type: 'event', name, payload });
    // The daemon goes away next; the tabs wait for it each on their own.
    if (name === 'restarting') this.lose();
  }

  private lose(): void {
    this.broadcast({ type: 'lost' });
    this.forget();
  }

  private forget(): void {
    this.feed?.close();
    this.feed = undefined;
    this.snapshot = undefined;
  }

  private broadcast(message: HubMessage): void {
    for (const { port } of this.tabs.values()) port.postMessage(message);
  }
}
