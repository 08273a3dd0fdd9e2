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

/** What a tab tells the shared worker. */
export type TabMessage =
  | { type: 'hello'; url: string }
  | { type: 'bye' }
  | { type: 'claim'; id: number }
  | { type: 'release'; id: number }
  | { type: 'alive' };
/** What the shared worker tells a tab. */
export type HubMessage =
  | { type: 'open' }
  | { type: 'event'; name: EventName; payload: unknown }
  | { type: 'lost' }
  | { type: 'unsupported' }
  | { type: 'granted'; id: number };

/**
 * Of the six connections that a browser opens to one host, the shared stream takes one and the
 * progress streams of all tabs at most this many, so that the tabs' requests always have room.
 */
export const PROGRESS_SLOTS = 3;
/** A slot lapses this long after its tab last said that it is alive. */
export const SLOT_LEASE_MS = 8000;

interface Port {
  postMessage(message: HubMessage): void;
  onmessage: ((event: MessageEvent<TabMessage>) => void) | null;
}

interface Claim {
  port: Port;
  id: number;
}

/**
 * Keeps one stream for every tab that has said hello, and hands each of them every event. A tab
 * that comes later gets the open and the cached `status` at once. The stream is closed when the
 * last tab has said goodbye, and forgotten when it is lost, so that the next hello opens a new one.
 */
export class StreamHub {
  private readonly ports = new Set<Port>();
  private feed?: ReturnType<typeof ownFeed>;
  private snapshot?: StatusSnapshot;
  private granted: (Claim & { expires: number })[] = [];
  private waiting: Claim[] = [];
  private sweep?: ReturnType<typeof setTimeout>;

  constructor(private readonly canStream = typeof EventSource !== 'undefined') {}

  connect(port: Port): void {
    port.onmessage = ({ data }) => this.receive(port, data);
  }

  private receive(port: Port, message: TabMessage): void {
    const other = ({ port: from, id }: Claim) =>
      from !== port || (message.type === 'release' && id !== message.id);
    switch (message.type) {
      case 'hello':
        return this.attach(port, message.url);
      case 'bye':
        return this.detach(port);
      case 'claim':
        this.waiting.push({ port, id: message.id });
        return this.grant();
      case 'release':
        this.waiting = this.waiting.filter(other);
        this.granted = this.granted.filter(other);
        return this.grant();
      case 'alive':
        for (const slot of this.granted)
          if (slot.port === port) slot.expires = Date.now() + SLOT_LEASE_MS;
    }
  }

  /** Hands free slots to the claims in their order, after taking back those that were let lapse. */
  private grant(): void {
    const now = Date.now();
    this.granted = this.granted.filter((slot) => slot.expires > now);
    while (this.granted.length < PROGRESS_SLOTS && this.waiting.length) {
      const claim = this.waiting.shift()!;
      this.granted.push({ ...claim, expires: now + SLOT_LEASE_MS });
      claim.port.postMessage({ type: 'granted', id: claim.id });
    }
    clearTimeout(this.sweep);
    if (this.waiting.length) {
      const lapse = Math.min(...this.granted.map((slot) => slot.expires));
      this.sweep = setTimeout(() => this.grant(), lapse - now);
    }
  }

  private attach(port: Port, url: string): void {
    if (!this.canStream) return port.postMessage({ type: 'unsupported' });
    if (this.ports.has(port)) return;
    this.ports.add(port);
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

  private detach(port: Port): void {
    if (this.ports.delete(port) && this.ports.size === 0) this.forget();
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
    for (const port of this.ports) port.postMessage(message);
  }
}
