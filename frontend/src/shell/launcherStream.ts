import { apiUrl } from '@/api/basePath';
import { get } from '@/api/http';
import type { DaemonStatus, StatusSnapshot } from '@/api/records';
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
const STATUS_TIMEOUT_MS = 5000;
/**
 * A stream that has not come back this long after it broke is more than a blip, and the page says
 * so. The browser tries it again every few seconds, so a link that bounced is back well within it.
 */
export const UNREACHABLE_MS = 10_000;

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
   * `onDisconnected` is called, and `onRecovered` as soon as it answers again. `onUnreachable`
   * hears whether the stream has stayed away for longer than a blip.
   */
  connect(
    onDisconnected: () => void,
    onRecovered: () => void,
    onUnreachable: (unreachable: boolean) => void = () => {},
  ): () => void {
    let opened = false;
    let closed = false;
    let recovering = false;
    let recoveryTimer: number | undefined;
    let retryTimer: number | undefined;
    let awayTimer: number | undefined;
    let unreachable = false;
    /** The daemon process that this tab has heard from, by the name it gives itself. */
    let instance: string | undefined;
    /** Counts the questions, so that only the latest one is asked again. */
    let heard = 0;

    const askStatus = () => get<DaemonStatus>('status', { timeoutMs: STATUS_TIMEOUT_MS });
    const reconnected = () => {
      for (const listener of [...this.reconnectListeners]) guarded('reconnect listener', listener);
    };
    const tell = (now: boolean) => unreachable !== now && onUnreachable((unreachable = now));

    const recover = () => {
      feed.close();
      if (closed || recovering) return;
      recovering = true;
      clearTimeout(retryTimer);
      clearTimeout(awayTimer);
      onDisconnected();
      recoveryTimer = window.setInterval(
        () => askStatus().then(onRecovered, () => {}),
        RECOVERY_INTERVAL_MS,
      );
    };

    // Only the daemon's own word, a stream it refused, or another process answering is a restart:
    // a request that fails or is slow is as likely a blip, and the page lives through those. The
    // first answer names the daemon that served the page, so the tab asks as soon as it starts, and
    // again whenever it hears the daemon again, until it is answered.
    const identify = () => {
      clearTimeout(retryTimer);
      const turn = ++heard;
      const ask = () =>
        askStatus().then(
          (status) => {
            if (closed || recovering) return;
            instance ??= status.instance;
            if (status.instance !== instance) recover();
          },
          () => {
            if (turn === heard && !closed && !recovering)
              retryTimer = window.setTimeout(ask, RECOVERY_INTERVAL_MS);
          },
        );
      void ask();
    };
    const away = () => {
      if (awayTimer !== undefined || closed || recovering) return;
      awayTimer = window.setTimeout(() => tell(true), UNREACHABLE_MS);
    };
    const back = () => {
      clearTimeout(awayTimer);
      awayTimer = undefined;
      tell(false);
    };

    const feed = openFeed(apiUrl('stream'), {
      open: () => {
        back();
        if (opened) reconnected();
        opened = true;
        identify();
      },
      event: (name, payload) => {
        this.dispatch(name, payload);
        if (name === 'restarting') recover();
      },
      lost: recover,
      // The browser tries the stream again by itself, and it may be another tab's that broke.
      faltered: away,
      missed: () => {
        reconnected();
        identify();
      },
    });
    identify();
    return () => {
      closed = true;
      feed.close();
      clearInterval(recoveryTimer);
      clearTimeout(retryTimer);
      clearTimeout(awayTimer);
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
