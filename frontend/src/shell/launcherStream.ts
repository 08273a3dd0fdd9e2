import { apiUrl } from '@/api/basePath';
import { get, request } from '@/api/http';
import type { StatusSnapshot } from '@/api/records';
import { polledFeed, sharedFeed } from './sharedFeed';
import {
  type EventName,
  type Feed,
  type FeedListener,
  latestStatus,
  type StreamEvents,
} from './streamFeed';
import { tabLocks } from './tabLocks';

export type { EventName, StreamEvents } from './streamFeed';
type Handler = (payload: never) => void;

const RECOVERY_INTERVAL_MS = 2000;
const RECOVERY_TIMEOUT_MS = 5000;

/**
 * The tab's one connection to the daemon's event stream. Browsers allow only a handful of
 * connections per host, so every screen subscribes here, and the tabs of one browser profile share
 * one stream.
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
    let closed = false;
    let checking = false;
    let recoveryTimer: number | undefined;
    const reconnected = () => {
      for (const listener of [...this.reconnectListeners]) guarded('reconnect listener', listener);
    };

    const recover = () => {
      feed.close();
      if (closed || recoveryTimer !== undefined) return;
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
        if (opened) reconnected();
        opened = true;
      },
      event: (name, payload) => {
        this.dispatch(name, payload);
        if (name === 'restarting') recover();
      },
      lost: recover,
      // Only a daemon that does not answer this tab either is gone: then every tab shows the
      // restart and reloads once it is back, as its console may have changed. Otherwise the
      // browser gets its stream back by itself, or the tabs that stay go on with the next leader.
      faltered: () => {
        if (checking || recoveryTimer !== undefined) return;
        checking = true;
        request('GET', 'status', undefined, { timeoutMs: RECOVERY_TIMEOUT_MS }).then(
          () => void (checking = false),
          () => {
            checking = false;
            recover();
          },
        );
      },
      missed: reconnected,
    });
    return () => {
      closed = true;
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

/**
 * The stream that the tabs of this browser profile share, where the browser gives them a lock and a
 * channel; else the status, asked for now and then.
 */
function openFeed(url: string, listener: FeedListener): Feed {
  const locks = tabLocks();
  if (locks && typeof BroadcastChannel !== 'undefined' && typeof EventSource !== 'undefined')
    return sharedFeed(new URL(url, location.href).href, listener, locks);
  return polledFeed(() => get<StatusSnapshot>('components/status'), listener);
}

function guarded(what: string, call: () => void): void {
  try {
    call();
  } catch (error) {
    console.error(`[launcher-stream] ${what} threw:`, error);
  }
}
