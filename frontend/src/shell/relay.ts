// The leader's stream, passed on to the tabs that follow it, numbered so that a tab knows when it
// has missed some of it.
import type { StatusSnapshot } from '@/api/records';
import type { Body, Message, Post } from './feedProtocol';
import { type Feed, type FeedListener, latestStatus, ownFeed } from './streamFeed';

type Of<Type extends Body['type']> = Extract<Message, { type: Type }>;

/**
 * This tab's end of the relay: while it leads, it holds the stream and tells every event to the
 * others, numbered within its term; while it follows, it counts what it has heard and asks the
 * leader to make up for what it missed.
 */
export class Relay {
  /** Whether this tab has heard that the leader's stream is open, its own or the one it follows. */
  private open = false;
  private stream?: Feed;
  /** The leader's `status`, kept current for the tabs that say hello. */
  private snapshot?: StatusSnapshot;
  /** How many events this tab has told in its present term. */
  private told = 0;
  /** How many of the leader's events this tab has heard, by their numbers. */
  private received = 0;
  /** Set once this tab knows it has missed some, until the leader's welcome makes up for them. */
  private behind = false;

  constructor(
    private readonly url: string,
    private readonly listener: FeedListener,
    private readonly post: Post,
  ) {}

  /** Opens the stream of a term that this tab leads. */
  lead(): void {
    this.open = false;
    this.snapshot = undefined;
    this.told = 0;
    this.stream = ownFeed(this.url, {
      open: () => {
        this.open = true;
        this.post({ type: 'open' });
        this.listener.open();
      },
      event: (name, payload) => {
        this.snapshot = latestStatus(this.snapshot, name, payload);
        this.told += 1;
        this.post({ type: 'event', name, payload, seq: this.told });
        this.listener.event(name, payload);
      },
      lost: () => {
        this.post({ type: 'ended' });
        this.listener.lost();
      },
      faltered: () => {
        this.post({ type: 'faltered' });
        this.listener.faltered();
      },
    });
  }

  /** Closes the stream of the term that this tab led. */
  stop(): void {
    this.stream?.close();
    this.stream = undefined;
    this.snapshot = undefined;
  }

  /** The leader's beat, which says how much it has told. */
  here(): Body {
    return { type: 'here', told: this.told };
  }

  /** The leader's answer to a tab that said hello: the open, and the status as it is now. */
  welcome(to: string): Body {
    return { type: 'welcome', to, open: this.open, told: this.told, snapshot: this.snapshot };
  }

  /** This tab follows another leader from now on, and has heard nothing of its stream yet. */
  follow(): void {
    this.open = false;
    this.received = 0;
    this.behind = false;
  }

  welcomed(message: Of<'welcome'>): void {
    // A tab that already followed this leader's open stream needs its status only when it missed
    // some of what the leader told.
    const following = this.open;
    const missed = following && (this.behind || message.told > this.received);
    this.received = Math.max(this.received, message.told);
    this.behind = false;
    if (message.open && !this.open) {
      this.open = true;
      this.listener.open();
    }
    if (message.snapshot && (!following || missed)) this.listener.event('status', message.snapshot);
    if (missed) this.listener.missed?.();
  }

  counted({ told }: Of<'here'>): void {
    if (this.behind || told > this.received) this.fallBehind();
  }

  opened(): void {
    this.open = true;
    this.listener.open();
  }

  heard({ name, payload, seq }: Of<'event'>): void {
    if (seq > this.received + 1) this.fallBehind();
    this.received = Math.max(this.received, seq);
    this.listener.event(name, payload);
  }

  /** Asks the leader to make up for what this tab missed, again at each beat until it has. */
  private fallBehind(): void {
    this.behind = true;
    this.post({ type: 'hello' });
  }
}
