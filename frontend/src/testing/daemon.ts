// The daemon as the browser sees it, for unit tests: its routes and its event streams, and the
// locks and channels through which the tabs of one browser share a stream.
import { act } from '@testing-library/react';
import { vi } from 'vitest';
import type { TabLocks } from '@/shell/tabLocks';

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
  vi.stubGlobal('fetch', async (address: string, init: RequestInit) => {
    if (new Headers(init.headers).get('Accept') === 'text/event-stream')
      return new FakeProgressStream(address, init.signal).reply();
    const { method, body } = init;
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

/**
 * A progress stream as the daemon serves it to a tab that `serve` answers, read by the tab as a
 * request of its own. `FakeProgressStream.refuse` says how many of the next ones the daemon turns
 * away, as it does once the tabs' browser holds its share.
 */
export class FakeProgressStream {
  static opened: FakeProgressStream[] = [];
  static refuse = 0;

  readonly refused = FakeProgressStream.refuse > 0;
  private controller?: ReadableStreamDefaultController<Uint8Array>;
  private ended = false;

  constructor(
    readonly url: string,
    private readonly signal?: AbortSignal | null,
  ) {
    if (this.refused) FakeProgressStream.refuse--;
    FakeProgressStream.opened.push(this);
    signal?.addEventListener('abort', () => this.end(signal.reason));
  }

  /** Whether the tab has stopped reading it, or it has ended. */
  get closed(): boolean {
    return this.ended || !!this.signal?.aborted;
  }

  reply(): Response {
    if (this.refused) {
      this.ended = true;
      return new Response('Too many progress streams for this browser', {
        status: 503,
        headers: { 'Retry-After': '2' },
      });
    }
    const body = new ReadableStream<Uint8Array>({ start: (it) => void (this.controller = it) });
    // A real body is read in turns of the event loop that a fake clock does not wait for.
    return { ok: true, status: 200, headers: new Headers(), body } as unknown as Response;
  }

  /** The next frame; the tab reads it at its next turn. */
  send(payload: unknown): void {
    this.write(`data: ${JSON.stringify(payload)}\n\n`);
  }

  /** Bytes of the stream as they are. */
  write(text: string): void {
    if (!this.ended) this.controller!.enqueue(new TextEncoder().encode(text));
  }

  /** The connection breaks. */
  fail(): void {
    this.end(new TypeError('network error'));
  }

  private end(reason: unknown): void {
    if (this.ended) return;
    this.ended = true;
    this.controller?.error(reason);
  }
}

export const lastProgress = () => FakeProgressStream.opened.at(-1)!;

/** Moves the fake clock on and lets everything that falls due happen. */
export const advance = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

/** For tests of failures, which the console is expected to log. */
export const muteErrors = () => vi.spyOn(console, 'error').mockImplementation(() => {});

/**
 * A channel of the browser: a message reaches every other one of its name a turn later. One whose
 * page is paused sends and takes in nothing until it is resumed, or loses it if it stands still.
 */
export class FakeBroadcastChannel {
  static all: FakeBroadcastChannel[] = [];
  onmessage: ((event: MessageEvent) => void) | null = null;
  closed = false;
  private held?: (() => void)[];
  private deaf = false;

  constructor(readonly name: string) {
    FakeBroadcastChannel.all.push(this);
  }

  postMessage(data: unknown): void {
    if (this.closed) return;
    const copy = structuredClone(data);
    const send = () => {
      for (const other of FakeBroadcastChannel.all)
        if (other !== this && other.name === this.name) other.receive(copy);
    };
    if (this.held) this.held.push(send);
    else send();
  }

  close(): void {
    this.closed = true;
  }

  /** Holds what it sends and what is sent to it until `resume`, as a busy page does. */
  pause(): void {
    this.held ??= [];
  }

  /** Loses what is sent to it until `resume`, as a page stopped in the debugger does. */
  standStill(): void {
    this.deaf = true;
  }

  resume(): void {
    const held = this.held ?? [];
    this.held = undefined;
    this.deaf = false;
    for (const it of held) it();
  }

  private receive(data: unknown): void {
    if (this.deaf) return;
    const deliver = () => !this.closed && this.onmessage?.({ data } as MessageEvent);
    if (this.held) this.held.push(() => queueMicrotask(deliver));
    else queueMicrotask(deliver);
  }
}

interface Grant {
  tab: object;
  /** Settles the request of the tab that held it. */
  settle(error?: unknown): void;
}

interface Waiter extends Grant {
  grant(): void;
}

/**
 * The browser's lock manager, shared by the tabs of the test. `tab()` gives one tab's view of it,
 * and `end` ends that tab as the browser would, giving back all that it held or asked for.
 */
export function fakeLocks() {
  const held = new Map<string, Grant>();
  const queues = new Map<string, Waiter[]>();
  const aborted = () => new DOMException('aborted', 'AbortError');
  const next = (name: string) => {
    const waiter = queues.get(name)?.shift();
    waiter?.grant();
  };
  const release = (name: string, grant: Grant) => {
    if (held.get(name) !== grant) return;
    held.delete(name);
    next(name);
  };
  return {
    holders: (name: string) => held.get(name)?.tab,
    tab(): TabLocks & { end(): void } {
      const tab = {
        request(
          name: string,
          { steal, signal }: { steal?: boolean; signal?: AbortSignal },
          hold: () => Promise<void>,
        ) {
          return new Promise<unknown>((resolve, reject) => {
            if (signal?.aborted) return reject(aborted());
            const waiter: Waiter = {
              tab,
              settle: (error) => (error ? reject(error) : resolve(undefined)),
              grant() {
                signal?.removeEventListener('abort', giveUp);
                held.set(name, waiter);
                hold().then(
                  () => {
                    if (held.get(name) === waiter) resolve(undefined);
                    release(name, waiter);
                  },
                  (error) => {
                    if (held.get(name) === waiter) reject(error);
                    release(name, waiter);
                  },
                );
              },
            };
            const giveUp = () => {
              const queue = queues.get(name) ?? [];
              if (!queue.includes(waiter)) return;
              queues.set(
                name,
                queue.filter((it) => it !== waiter),
              );
              reject(aborted());
            };
            signal?.addEventListener('abort', giveUp);
            if (steal) {
              held.get(name)?.settle(aborted());
              return waiter.grant();
            }
            if (!held.has(name)) return waiter.grant();
            queues.set(name, [...(queues.get(name) ?? []), waiter]);
          });
        },
        end() {
          for (const [name, queue] of queues)
            queues.set(
              name,
              queue.filter((it) => it.tab !== tab),
            );
          for (const [name, grant] of [...held]) if (grant.tab === tab) release(name, grant);
        },
      };
      return tab;
    },
  };
}

/**
 * The tabs of one browser: each that starts after `next()` finds the browser's locks as its own,
 * and `end()` of that tab's locks ends the tab as far as the browser's locks are concerned.
 */
export function browserTabs() {
  const locks = fakeLocks();
  return {
    ...locks,
    next() {
      const tab = locks.tab();
      Object.assign(navigator, { locks: tab });
      return tab;
    },
  };
}
