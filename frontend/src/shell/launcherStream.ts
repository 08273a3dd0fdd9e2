import { apiUrl, BASE_PATH } from '@/api/basePath';
import { request } from '@/api/http';
import { type ProgressRoute, setProgressRoute } from '@/api/progressStream';
import type { StatusSnapshot } from '@/api/records';
import {
  BEAT_MS,
  type EventName,
  type Feed,
  type FeedListener,
  type HubMessage,
  isLastFrame,
  latestStatus,
  ownFeed,
  type ProgressListener,
  type StreamEvents,
  type TabMessage,
  WORKER_SILENCE_MS,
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
   * `onDisconnected` is called, and `onRecovered` as soon as it answers again. When only the
   * stream went away and another follows on, `onDisconnected` is called until it opens, and then
   * `onResumed`.
   */
  connect(onDisconnected: () => void, onRecovered: () => void, onResumed = () => {}): () => void {
    let opened = false;
    let interrupted = false;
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
        if (interrupted && recoveryTimer === undefined) onResumed();
        interrupted = false;
      },
      interrupted: () => {
        if (recoveryTimer !== undefined) return;
        interrupted = true;
        onDisconnected();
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
  return sharedFeed(new URL(url, location.href).href, listener);
}

/**
 * The stream that a worker keeps for every tab of this console in the browser. The worker lives
 * as long as any of those tabs, so no tab has to take over from another. Should the worker end
 * all the same, its tabs hear nothing more from it: each then joins a new one, as after a lost
 * connection, and one that cannot be had leaves the tab to a stream of its own.
 */
function sharedFeed(url: string, listener: FeedListener): Feed {
  let link: { leave(): void } | undefined;
  let own: Feed | undefined;
  const fallBack = () => {
    link?.leave();
    link = undefined;
    own ??= ownFeed(url, listener);
  };
  const join = () => {
    try {
      link = joinWorker(url, listener, {
        broken: fallBack,
        silent(spoke) {
          link?.leave();
          link = undefined;
          listener.interrupted?.();
          // A worker that never answered is no better than the next would be.
          if (spoke) join();
          else fallBack();
        },
      });
    } catch {
      fallBack();
    }
  };
  join();
  return {
    close() {
      link?.leave();
      link = undefined;
      own?.close();
    },
  };
}

interface LinkEnds {
  /** The worker cannot run, or cannot open a stream. */
  broken(): void;
  /** The worker has said nothing for too long; `spoke` tells whether it ever did. */
  silent(spoke: boolean): void;
}

/**
 * This tab's membership in the shared worker. A tab that is frozen or kept in the back-forward
 * cache leaves it and comes back as after a lost connection: it hears the open, which its screens
 * take as a reconnect, and the cached `status`. Its progress streams do not outlive its leaving.
 */
function joinWorker(url: string, listener: FeedListener, ends: LinkEnds): { leave(): void } {
  const worker = new SharedWorker(new URL('./streamWorker.ts', import.meta.url), {
    // Consoles below different base paths load the script from different addresses, and so get
    // workers of their own; the name says which console a worker serves.
    name: `launcher-stream ${BASE_PATH}`,
  });
  const { port } = worker;
  let attached = false;
  let spoke = false;
  let left = false;
  let heard = 0;

  const tell = (message: TabMessage) => port.postMessage(message);
  const progress = progressFollows(tell);
  const hello = () => {
    if (attached) return;
    attached = true;
    heard = Date.now();
    tell({ type: 'hello', url });
  };
  const bye = () => {
    if (!attached) return;
    attached = false;
    tell({ type: 'bye' });
    progress.lose();
  };
  const onShow = (event: PageTransitionEvent) => event.persisted && hello();
  // Messages reach a tab whose timers are throttled, so a late check finds them all the same.
  const watch = window.setInterval(() => {
    if (attached && Date.now() - heard > WORKER_SILENCE_MS) ends.silent(spoke);
  }, BEAT_MS);
  const leave = () => {
    if (left) return;
    left = true;
    bye();
    clearInterval(watch);
    setProgressRoute(undefined);
    port.close();
    document.removeEventListener('freeze', bye);
    document.removeEventListener('resume', hello);
    window.removeEventListener('pagehide', bye);
    window.removeEventListener('pageshow', onShow);
  };

  worker.onerror = () => !left && ends.broken();
  port.onmessage = ({ data }: MessageEvent<HubMessage>) => {
    if (left) return;
    heard = Date.now();
    spoke = true;
    switch (data.type) {
      case 'beat':
        return attached && tell({ type: 'alive' });
      case 'open':
        return listener.open();
      case 'event':
        return listener.event(data.name, data.payload);
      case 'lost':
        return listener.lost();
      case 'dropped':
        // The worker stopped hearing this tab for a while, and has forgotten it: it joins again.
        if (!attached) return;
        attached = false;
        progress.lose();
        return hello();
      case 'frame':
      case 'unreadable':
      case 'broken':
        return progress.receive(data);
      case 'unsupported':
        return ends.broken();
    }
  };
  document.addEventListener('freeze', bye);
  document.addEventListener('resume', hello);
  window.addEventListener('pagehide', bye);
  window.addEventListener('pageshow', onShow);
  hello();
  setProgressRoute(progress.route);
  return { leave };
}

type ProgressMessage = Extract<HubMessage, { type: 'frame' | 'unreadable' | 'broken' }>;

/** The progress streams that the worker holds for this tab. */
function progressFollows(tell: (message: TabMessage) => void) {
  const follows = new Map<number, ProgressListener>();
  let lastId = 0;

  const route: ProgressRoute = (url, listener) => {
    const id = ++lastId;
    follows.set(id, listener);
    tell({ type: 'follow', id, url: new URL(url, location.href).href });
    return () => {
      if (follows.delete(id)) tell({ type: 'unfollow', id });
    };
  };
  return {
    route,
    receive(message: ProgressMessage) {
      const listener = follows.get(message.id);
      if (!listener) return;
      if (message.type === 'unreadable') return listener.unreadable(message.error);
      if (message.type === 'broken' || isLastFrame(message.frame)) follows.delete(message.id);
      if (message.type === 'broken') listener.lost();
      else listener.frame(message.frame);
    },
    /** The worker no longer holds them. */
    lose() {
      const lost = [...follows.values()];
      follows.clear();
      for (const listener of lost) listener.lost();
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
