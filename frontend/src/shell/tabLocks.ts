// Locks that the tabs of one browser profile share: the browser's own where the page may use them,
// else a stand-in that the tabs keep among themselves over a channel.
import { BASE_PATH } from '@/api/basePath';

/** What the console needs of the browser's lock manager. */
export interface TabLocks {
  /**
   * Waits for `name`, then holds it until `hold` settles. The promise settles then too, and is
   * rejected with an AbortError when the wait is given up or another tab steals the lock.
   */
  request(
    name: string,
    options: { steal?: boolean; signal?: AbortSignal },
    hold: () => Promise<void>,
  ): Promise<unknown>;
}

/**
 * The browser offers its locks only to a secure context, and the appliance serves its console over
 * plain HTTP: there the tabs keep the locks among themselves.
 */
export function tabLocks(): TabLocks | undefined {
  if (typeof navigator !== 'undefined' && navigator.locks) return navigator.locks;
  if (typeof BroadcastChannel === 'undefined') return undefined;
  return (sharedChannelLocks ??= new ChannelLocks(`launcher-locks ${BASE_PATH}`));
}
let sharedChannelLocks: ChannelLocks | undefined;

export const aborted = () => new DOMException('The lock request was given up', 'AbortError');

/** How long a tab that asks for a lock waits to hear whether another holds it. */
export const CLAIM_MS = 1500;
/** How often a tab that waits for a lock asks again, besides whenever one is released. */
export const RETRY_MS = 1000;

type LockMessage = {
  name: string;
  from: string;
  /** A lock's holders take turns: the latest taker holds it. */
  turn: number;
} & ({ type: 'who' } | { type: 'holds' } | { type: 'steal' } | { type: 'released' });

interface Holding {
  turn: number;
  lose(): void;
}

interface Asking {
  /** Set while it waits to hear whether the lock is held. */
  since?: number;
  contested: boolean;
  /** Asks again at once, now that the lock has been released. */
  retry(): void;
}

/**
 * Locks kept by the tabs themselves. A tab that wants one asks who holds it; the holder answers,
 * from its message handler, so that one whose timers are throttled answers all the same. When no
 * one answers in time and no earlier tab asks as well, the lock is taken, in a turn after every one
 * heard of. A holder that hears of a later turn has lost the lock, as one stolen from. Only a tab
 * that has stopped (paused, frozen or gone) loses it without giving it up.
 */
export class ChannelLocks implements TabLocks {
  readonly id = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  private readonly channel: BroadcastChannel;
  private readonly turns = new Map<string, number>();
  private readonly held = new Map<string, Holding>();
  private readonly asking = new Map<string, Set<Asking>>();

  constructor(channelName: string) {
    this.channel = new BroadcastChannel(channelName);
    this.channel.onmessage = ({ data }: MessageEvent<LockMessage>) => this.receive(data);
    // A page that goes away may not run its promises to their end.
    if (typeof window !== 'undefined')
      window.addEventListener('pagehide', () => {
        for (const [name, { turn }] of this.held) this.post('released', name, turn);
      });
  }

  request(
    name: string,
    { steal, signal }: { steal?: boolean; signal?: AbortSignal },
    hold: () => Promise<void>,
  ): Promise<void> {
    return new Promise((resolve, reject) => {
      let done = false;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const asking: Asking = { contested: false, retry: () => ask(true) };
      const stopAsking = () => {
        clearTimeout(timer);
        this.asking.get(name)?.delete(asking);
      };
      const finish = (error?: unknown) => {
        if (done) return;
        done = true;
        stopAsking();
        signal?.removeEventListener('abort', giveUp);
        const holding = this.held.get(name);
        if (holding === mine) {
          this.held.delete(name);
          if (!error) this.post('released', name, mine.turn);
        }
        if (error) reject(error);
        else resolve();
      };
      const mine: Holding = { turn: 0, lose: () => finish(aborted()) };
      const take = () => {
        stopAsking();
        signal?.removeEventListener('abort', giveUp);
        mine.turn = (this.turns.get(name) ?? 0) + 1;
        this.turns.set(name, mine.turn);
        this.held.get(name)?.lose();
        this.held.set(name, mine);
        this.post(steal ? 'steal' : 'holds', name, mine.turn);
        hold().then(
          () => finish(),
          (error) => finish(error),
        );
      };
      // A release starts the claim afresh: one already under way may stand contested by the
      // holder's answer, and would wait a turn more for a lock that nobody holds any longer.
      const ask = (afresh = false) => {
        if (done || this.held.get(name) === mine || (asking.since !== undefined && !afresh)) return;
        clearTimeout(timer);
        asking.since = Date.now();
        asking.contested = false;
        this.post('who', name, this.turns.get(name) ?? 0);
        timer = setTimeout(() => {
          asking.since = undefined;
          if (asking.contested) timer = setTimeout(ask, RETRY_MS);
          else take();
        }, CLAIM_MS);
      };
      // Once granted, a lock is held until `hold` settles, whatever the signal does.
      const giveUp = () => finish(aborted());

      if (signal?.aborted) return giveUp();
      signal?.addEventListener('abort', giveUp);
      if (steal) return take();
      const all = this.asking.get(name) ?? new Set();
      this.asking.set(name, all.add(asking));
      ask();
    });
  }

  private receive(message: LockMessage): void {
    const { type, name, from, turn } = message;
    if (from === this.id) return;
    const known = this.turns.get(name) ?? 0;
    if (turn > known) this.turns.set(name, turn);
    const holding = this.held.get(name);
    const asking = this.asking.get(name) ?? new Set();
    switch (type) {
      case 'who':
        if (holding) this.post('holds', name, holding.turn);
        // Of two tabs that ask at once, the one with the lesser name goes first.
        for (const it of asking) if (it.since !== undefined && from < this.id) it.contested = true;
        return;
      case 'holds':
      case 'steal':
        if (holding && (turn > holding.turn || (turn === holding.turn && from < this.id)))
          holding.lose();
        else if (holding) this.post('holds', name, holding.turn);
        for (const it of asking) it.contested = true;
        return;
      case 'released':
        for (const it of asking) it.retry();
        return;
    }
  }

  private post(type: LockMessage['type'], name: string, turn: number): void {
    this.channel.postMessage({ type, name, from: this.id, turn } satisfies LockMessage);
  }
}

/**
 * Waits for any one of `names`, asking for them all at once, and gives the function that releases
 * it. The other requests are given up as soon as one is granted; so is the wait, with `signal`.
 */
export function takeAny(
  locks: TabLocks,
  names: string[],
  signal: AbortSignal,
): Promise<() => void> {
  return new Promise((resolve, reject) => {
    let granted = false;
    const waits = names.map(() => new AbortController());
    const giveUp = () => {
      for (const wait of waits) wait.abort();
      reject(aborted());
    };
    if (signal.aborted) return giveUp();
    signal.addEventListener('abort', giveUp, { once: true });
    names.forEach((name, index) => {
      const held = () =>
        new Promise<void>((release) => {
          if (granted || signal.aborted) return release();
          granted = true;
          signal.removeEventListener('abort', giveUp);
          waits.forEach((wait, other) => other !== index && wait.abort());
          resolve(release);
        });
      locks.request(name, { signal: waits[index]!.signal }, held).catch(() => {});
    });
  });
}
