import { apiUrl } from '@/api/basePath';
import { request } from '@/api/http';
import type {
  AvailableVersionInfo,
  DownloadProgress,
  PendingUpgrade,
  SemanticEvent,
  StateChangeEvent,
  StatusSnapshot,
} from '@/api/records';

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
type Handler = (payload: never) => void;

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
const RECOVERY_INTERVAL_MS = 2000;
const RECOVERY_TIMEOUT_MS = 5000;

/**
 * The tab's one connection to the daemon's event stream. Browsers allow only a handful of
 * connections per origin, so every screen subscribes here.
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
    const source = new EventSource(apiUrl('stream'));
    let opened = false;
    let recoveryTimer: number | undefined;

    const recover = () => {
      source.close();
      if (recoveryTimer !== undefined) return;
      onDisconnected();
      recoveryTimer = window.setInterval(() => {
        request('GET', 'status', undefined, { timeoutMs: RECOVERY_TIMEOUT_MS }).then(
          onRecovered,
          () => {},
        );
      }, RECOVERY_INTERVAL_MS);
    };

    source.onopen = () => {
      if (opened) {
        for (const listener of [...this.reconnectListeners])
          guarded('reconnect listener', listener);
      }
      opened = true;
    };
    source.onerror = () => {
      if (source.readyState === EventSource.CLOSED) recover();
    };
    for (const name of EVENT_NAMES) {
      source.addEventListener(name, ({ data }) => {
        this.dispatch(name, parsePayload(data));
        if (name === 'restarting') recover();
      });
    }
    return () => {
      source.close();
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
    if (name === 'status') this.snapshot = payload as StatusSnapshot;
    if (name === 'stateChange' && this.snapshot)
      this.snapshot = withStateChange(this.snapshot, payload as StateChangeEvent);
    for (const handler of [...(this.handlers.get(name) ?? [])]) {
      guarded(`handler for "${name}"`, () => handler(payload as never));
    }
  }
}

function withStateChange(snapshot: StatusSnapshot, change: StateChangeEvent): StatusSnapshot {
  if (!snapshot.components) return snapshot;
  const components = snapshot.components.map((component) =>
    component.name === change.component_name
      ? {
          ...component,
          state: change.to_state ?? component.state,
          activity: change.activity,
          pid: change.pid ?? component.pid,
          started_at: change.started_at ?? component.started_at,
        }
      : component,
  );
  return { ...snapshot, components };
}

function parsePayload(data: string): unknown {
  try {
    return JSON.parse(data);
  } catch {
    return data;
  }
}

function guarded(what: string, call: () => void): void {
  try {
    call();
  } catch (error) {
    console.error(`[launcher-stream] ${what} threw:`, error);
  }
}
