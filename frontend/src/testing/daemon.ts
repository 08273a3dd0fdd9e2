// The daemon as the browser sees it, for unit tests: its routes and its event streams, and the
// worker through which the tabs of one browser share a stream.
import { act } from '@testing-library/react';
import { vi } from 'vitest';
import { StreamHub } from '@/shell/streamFeed';

export interface Call {
  route: string;
  query: Record<string, string>;
  body: unknown;
}

/** A JSON body, a `Response`, or a function that gives one of them or throws. */
type Reply = object | ((call: Call) => unknown);

export const refusal =
  (status: number, body = '') =>
  () =>
    new Response(body, { status });
export const unreachable = () => Promise.reject(new TypeError('Failed to fetch'));

/** Answers routes named like "GET status" and 404 otherwise. Returns the calls made to a route. */
export function serve(routes: Record<string, Reply>): (route: string) => Call[] {
  const calls: Call[] = [];
  vi.stubGlobal('fetch', async (address: string, { method, body }: RequestInit) => {
    const url = new URL(address, 'http://console');
    const call = {
      route: `${method} ${url.pathname.replace('/api/', '')}`,
      query: Object.fromEntries(url.searchParams),
      body: body && JSON.parse(String(body)),
    };
    calls.push(call);
    const reply = routes[call.route] ?? refusal(404);
    const answer: unknown = typeof reply === 'function' ? await reply(call) : reply;
    const response = answer instanceof Response ? answer : Response.json(answer);
    // Reading a real body takes turns of the event loop that a fake clock does not wait for.
    const text = answer instanceof Response ? await answer.text() : JSON.stringify(answer);
    return Object.assign(response, {
      text: async () => text,
      json: async () => JSON.parse(text),
      blob: async () => new Blob([text]),
    });
  });
  return (route) => calls.filter((call) => call.route === route);
}

export class FakeEventSource extends EventTarget {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSED = 2;
  static opened: FakeEventSource[] = [];

  readyState = FakeEventSource.CONNECTING;
  onerror?: () => void;
  onmessage?: (event: MessageEvent) => void;

  constructor(readonly url: string) {
    super();
    FakeEventSource.opened.push(this);
  }

  private opener?: () => void;
  /** A test calls it to say that the daemon has answered. */
  get onopen(): (() => void) | undefined {
    return (
      this.opener &&
      (() => {
        this.readyState = FakeEventSource.OPEN;
        this.opener!();
      })
    );
  }
  set onopen(opener: (() => void) | undefined) {
    this.opener = opener;
  }

  close(): void {
    this.readyState = FakeEventSource.CLOSED;
  }

  send(payload: unknown, name = 'message'): void {
    const event = new MessageEvent(name, { data: JSON.stringify(payload) });
    act(() => void (name === 'message' ? this.onmessage?.(event) : this.dispatchEvent(event)));
  }
}

export const lastStream = () => FakeEventSource.opened.at(-1)!;

/** Moves the fake clock on and lets everything that falls due happen. */
export const advance = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

/** For tests of failures, which the console is expected to log. */
export const muteErrors = () => vi.spyOn(console, 'error').mockImplementation(() => {});

/** One end of a channel whose messages arrive a turn later, as between a tab and a worker. */
class FakePort {
  peer?: FakePort;
  closed = false;
  onmessage: ((event: MessageEvent) => void) | null = null;

  postMessage(data: unknown): void {
    const peer = this.peer!;
    if (!this.closed)
      queueMicrotask(() => !peer.closed && peer.onmessage?.({ data } as MessageEvent));
  }

  close(): void {
    this.closed = true;
  }
}

function channel(): [FakePort, FakePort] {
  const [tab, worker] = [new FakePort(), new FakePort()];
  [tab.peer, worker.peer] = [worker, tab];
  return [tab, worker];
}

/**
 * The browser's one worker for the console, which every tab of the test reaches. `end` ends it as
 * a crash would, without a word to its tabs; the next tab that asks gets a new one, from `next`.
 */
export function shareWorker(hub = new StreamHub(), next = () => new StreamHub()) {
  const workers: { onerror?: () => void }[] = [];
  let current = { hub, ports: [] as FakePort[] };
  vi.stubGlobal(
    'SharedWorker',
    class {
      readonly port: FakePort;
      onerror?: () => void;
      constructor() {
        const [tab, worker] = channel();
        this.port = tab;
        current.hub.connect(worker);
        current.ports.push(worker);
        workers.push(this);
      }
    },
  );
  return Object.assign(workers, {
    end() {
      // Every stream of these tests is the worker's, and none outlives it.
      for (const port of current.ports) port.close();
      for (const stream of FakeEventSource.opened) stream.close();
      current = { hub: next(), ports: [] };
    },
  });
}
