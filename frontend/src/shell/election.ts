// Which tab leads the stream that the tabs of a browser profile share, and which one each follows.
import type { TabLocks } from './tabLocks';

export interface Tab {
  id: string;
  term: number;
}

/** Leaders come in terms, each later than any heard of; of two at once, the later one leads. */
const outranks = (a: Tab, b: Tab) => a.term > b.term || (a.term === b.term && a.id > b.id);

interface Candidacy {
  waiting: AbortController;
  /** Set while this tab leads; gives the lock back. */
  release?: () => void;
}

/** What a tab does as it takes the lead and as it gives it up. */
export interface Role {
  lead(): void;
  stepDown(): void;
}

/**
 * The tab that holds the lock leads. Every tab asks for the lock, and the browser gives it to the
 * next one when the leader's ends, however it ends; a leader that is alive but silent is replaced
 * by stealing its lock. A tab that learns it has been replaced steps down.
 */
export class Election {
  /** The latest term that this tab has heard of. */
  private term = 0;
  private followed?: Tab;
  private candidacy?: Candidacy;
  /** Set while the page is away, and for good once the tab is done: it stands for nothing. */
  private away = false;

  constructor(
    private readonly locks: TabLocks,
    private readonly lockName: string,
    private readonly me: string,
    private readonly role: Role,
  ) {}

  /** The tab that this one follows, or itself while it leads. */
  get leader(): Tab | undefined {
    return this.followed;
  }

  get leading(): boolean {
    return this.followed?.id === this.me;
  }

  /** The term of this tab's messages: its leader's, else the latest it has heard of. */
  get messageTerm(): number {
    return this.followed?.term ?? this.term;
  }

  heardOf(term: number): void {
    this.term = Math.max(this.term, term);
  }

  isLeader(id: string): boolean {
    return this.followed?.id === id;
  }

  /**
   * How this tab takes `sender`'s word for the stream: `new` when it follows it from now on, `same`
   * when it already did, `rival` when it leads itself in a later term than the sender, and
   * `ignored` otherwise. A leader that has been silent (`leaderSilent`) is likely gone without a
   * word (crashed, or its lock stolen), and whoever speaks for the stream is followed instead,
   * even of an earlier term.
   */
  heed(sender: Tab, leaderSilent: () => boolean): 'new' | 'same' | 'rival' | 'ignored' {
    if (this.leading) {
      // Another leads as well: the one that came later stays.
      if (!outranks(sender, this.followed!)) return 'rival';
      this.stepDown();
    }
    const { followed } = this;
    if (!followed || outranks(sender, followed) || (sender.id !== followed.id && leaderSilent())) {
      this.followed = sender;
      return 'new';
    }
    return sender.id === followed.id ? 'same' : 'ignored';
  }

  /** The leader that this tab followed has stepped down. */
  leaderGone(): void {
    this.followed = undefined;
  }

  /** Asks for the lock, taking it from its holder with `steal`, and leads once granted it. */
  stand(steal: boolean): void {
    this.candidacy?.waiting.abort();
    const mine: Candidacy = { waiting: new AbortController() };
    this.candidacy = mine;
    const options = steal ? { steal: true } : { signal: mine.waiting.signal };
    const hold = () =>
      new Promise<void>((release) => {
        if (this.away || this.candidacy !== mine) return release();
        mine.release = release;
        this.term += 1;
        this.followed = { id: this.me, term: this.term };
        this.role.lead();
      });
    this.locks
      .request(this.lockName, options, hold)
      .catch(() => {})
      .finally(() => {
        // Released, stolen or given up: a tab that still leads here has lost the lock.
        if (this.candidacy !== mine) return;
        if (this.leading) this.stepDown();
        this.candidacy = undefined;
        // In a task of its own, so that a lead that fails at once cannot starve the page.
        setTimeout(() => !this.away && !this.candidacy && this.stand(false));
      });
  }

  /** While the page is away it hands the lead over, and takes none that it is granted. */
  leave(): void {
    this.away = true;
    if (this.leading) this.stepDown();
  }

  /** Shown again, the page stands again unless it still waits for the lock. */
  comeBack(): void {
    this.away = false;
    if (!this.candidacy) this.stand(false);
  }

  /** The tab is done: it gives up the lead and its wait for the lock. */
  end(): void {
    this.leave();
    this.candidacy?.waiting.abort();
    this.candidacy = undefined;
  }

  private stepDown(): void {
    this.role.stepDown();
    this.followed = undefined;
    const release = this.candidacy?.release;
    if (this.candidacy) this.candidacy.release = undefined;
    release?.();
  }
}
