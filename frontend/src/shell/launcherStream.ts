import { apiUrl, BASE_PATH } from '@/api/basePath';
import { request } from '@/api/http';
import { setSlotBroker, type SlotBroker } from '@/api/progressStream';
import type { StatusSnapshot } from '@/api/records';
import {
  type EventName,
  type Feed,
  type FeedListener,
  type HubMessage,
  latestStatus,
  ownFeed,
  SLOT_LEASE_MS,
  type StreamEvents,
  type TabMessage,
} from './streamFeed';

export type { EventName, StreamEvents } from './streamFeed';
type Handler = (payload: never) => void;

const RECOVERY_INTERVAL_MS = 2000;
const RECOVERY_TIMEOUT_MS = 5000;

/**
 * The tab's one connection to the daemon's event stream. Browsers allow only a handful of
 * connections per host, so every screen subscribes here, and the tabs of one browser share one
 * stream where the browser lets them.
 */
export class LauncherStream {
  private readonly handlers = new Map<EventName, Set<Handler>>();
  private readonly reconnectListeners = new Set<() => void>();
  /** The last `status`, kept current, for screens that subscribe later. */
  private snapshot?: StatusSnapshot;

  /**
   * Opens the stream and returns the function that closes it. When the daemon goes away for good,
   * `onDisconnected` is called, and `onRecovered` as soon as it answers again.
   */
  connect(onDisconnected: () => void, onRecovered: () => void): () => void {
    let opened = false;
    let recoveryTimer: number | undefined;

    const recover = () => {
      feed.close();
      if (recoveryTimer !== undefined) return;
      onDisconnected();
      recoveryTimer = window.setInterval(() => {
        request('GET', 'status', undefined, { timeoutMs: RECOVERY_TIMEOUT_MS }).then(
          onRecovered,
          () => {},
        );
      }, RECOVERY_INTERVAL_MS);
    };

    const feed = openFeed(apiUrl('stream'), {
      open: () => {
        if (opened) {
          for (const listener of [...this.reconnectListeners])
            guarded('reconnect listener', listener);
        }
        opened = true;
      },
      event: (name, payload) => {
        this.dispatch(name, payload);
        if (name === 'restarting') recover();
      },
      lost: recover,
    });
    return () => {
      feed.close();
      clearInterval(recoveryTimer);
    };
  }

  subscribe = <Name extends EventName>(
    name: Name,
    handler: (payload: StreamEvents[Name]) => void,
  ): (() => void) => {
    const handlers = this.handlers.get(name) ?? new Set();
    this.handlers.set(name, handlers.add(handler));
    if (name === 'status' && this.snapshot) {
      queueMicrotask(() => {
        if (handlers.has(handler))
          guarded(`sticky replay for "${name}"`, () => handler(this.snapshot as never));
      });
    }
    return () => {
      if (handlers.delete(handler) && handlers.size === 0) this.handlers.delete(name);
    };
  };

  onReconnect = (listener: () => void): (() => void) => {
    this.reconnectListeners.add(listener);
    return () => void this.reconnectListeners.delete(listener);
  };

  private dispatch(name: EventName, payload: unknown): void {
    this.snapshot = latestStatus(this.snapshot, name, payload);
    for (const handler of [...(this.handlers.get(name) ?? [])]) {
      guarded(`handler for "${name}"`, () => handler(payload as never));
    }
  }
}

/** The browser's shared stream where it can keep one, else a stream of this tab's own. */
function openFeed(url: string, listener: FeedListener): Feed {
  if (typeof SharedWorker === 'undefined') return ownFeed(url, listener);
  try {
    return sharedFeed(url, listener);
  } catch {
    return ownFeed(url, listener);
  }
}

/**
 * The stream that a worker keeps for every tab of this console in the browser. The worker lives
 * as long as any of those tabs, so no tab has to take over from another. A tab that is frozen or
 * kept in the back-forward cache leaves it and comes back as after a lost connection: it hears
 * the open, which its screens take as a reconnect, and the cached `status`.
 */
function sharedFeed(url: string, listener: FeedListener): Feed {
  const worker = new SharedWorker(new URL('./streamWorker.ts', import.meta.url), {
    // Consoles below different base paths load the script from different addresses, and so get
    // workers of their own; the name says which console a worker serves.
    name: `launcher-stream ${BASE_PATH}`,
  });
  const { port } = worker;
  let attached = false;
  let own: Feed | undefined;

  const tell = (message: TabMessage) => port.postMessage(message);
  const slots = progressSlots(tell);
  const hello = () => {
    if (!attached && !own) tell({ type: 'hello', url: new URL(url, location.href).href });
    attached = true;
  };
  const bye = () => {
    if (attached && !own) tell({ type: 'bye' });
    attached = false;
  };
  const onShow = (event: PageTransitionEvent) => event.persisted && hello();
  const leave = () => {
    bye();
    slots.end();
    port.close();
    document.removeEventListener('freeze', bye);
    document.removeEventListener('resume', hello);
    window.removeEventListener('pagehide', bye);
    window.removeEventListener('pageshow', onShow);
  };
  // A worker that cannot run, or cannot open a stream, leaves this tab to open its own.
  const fallBack = () => {
    if (own) return;
    leave();
    own = ownFeed(url, listener);
  };

  worker.onerror = fallBack;
  port.onmessage = ({ data }: MessageEvent<HubMessage>) => {
    if (own) return;
    if (data.type === 'granted') slots.granted(data.id);
    else if (data.type === 'open') listener.open();
    else if (data.type === 'event') listener.event(data.name, data.payload);
    else if (data.type === 'lost') listener.lost();
    else fallBack();
  };
  document.addEventListener('freeze', bye);
  document.addEventListener('resume', hello);
  window.addEventListener('pagehide', bye);
  window.addEventListener('pageshow', onShow);
  hello();
  setSlotBroker(slots.claim);
  return {
    close() {
      if (own) own.close();
      else leave();
    },
  };
}

/** This tab's claims on the worker's progress slots, waiting or held. */
function progressSlots(tell: (message: TabMessage) => void) {
  const waiting = new Map<number, () => void>();
  const held = new Set<number>();
  let lastId = 0;
  let renewal: number | undefined;

  const claim: SlotBroker = (granted) => {
    const id = ++lastId;
    waiting.set(id, granted);
    tell({ type: 'claim', id });
    return () => {
      if (waiting.delete(id) || held.delete(id)) tell({ type: 'release', id });
      if (held.size === 0) {
        clearInterval(renewal);
        renewal = undefined;
      }
    };
  };
  return {
    claim,
    granted(id: number) {
      const granted = waiting.get(id);
      if (!granted) return;
      waiting.delete(id);
      held.add(id);
      renewal ??= window.setInterval(() => tell({ type: 'alive' }), SLOT_LEASE_MS / 4);
      granted();
    },
    /** Without the worker there is nobody to count: what waits goes ahead. */
    end() {
      setSlotBroker(undefined);
      clearInterval(renewal);
      const ready = [...waiting.values()];
      waiting.clear();
      held.clear();
      for (const granted of ready) granted();
    },
  };
}

function guarded(what: string, call: () => void): void {
  try {
    call();
  } catch (error) {
    console.error(`[launcher-stream] ${what} threw:`, error);
  }
}
