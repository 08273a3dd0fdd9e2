// How the tabs that share a stream know that its leader is there.

/** How often the tab that leads says that it is there. */
export const BEAT_MS = 1000;
/**
 * A leader that has said nothing for this long is asked whether it is there, and one that does not
 * answer within `ANSWER_MS` is replaced: the others hear of a change again within about four
 * seconds of their leader's last word. Each tab waits up to half a beat longer, so that they rarely
 * ask at once; a leader whose timers are throttled still answers, from its message handler.
 */
export const LEADER_SILENCE_MS = 1500;
export const ANSWER_MS = 1000;
/** A follower whose leader has been quiet this long follows any other tab that leads. */
const SILENT_LEADER_MS = 1.5 * BEAT_MS;
/**
 * A follower whose own timers ran this late may have missed what the leader sent meanwhile (a page
 * stopped in the debugger hears nothing of its channels), so it asks the leader how much it has
 * told.
 */
const RAN_LATE_MS = 1.5 * BEAT_MS;

/** What keeping in touch takes of the tab. */
export interface Pulse {
  /** Says that this tab leads and is there. */
  beat(): void;
  /** Asks the leader to answer. */
  ask(): void;
  /** Whether this tab knows of a leader. */
  following(): boolean;
  /** Takes the lead from a leader that did not answer. */
  replace(): void;
}

/**
 * While this tab leads it beats; while it follows it watches for the leader's word, and asks, then
 * replaces, a leader that has fallen silent. Messages reach a tab whose timers are throttled, so a
 * late check finds them all the same.
 */
export class Liveness {
  private readonly patience = LEADER_SILENCE_MS + (Math.random() * BEAT_MS) / 2;
  private beating?: ReturnType<typeof setInterval>;
  private readonly watch = setInterval(() => this.check(), BEAT_MS / 4);
  private leading = false;
  /** Set while the page is away. */
  private away = false;
  /** When the leader was last heard from. */
  private heard = Date.now();
  /** When this tab asked a silent leader to answer, until it answers. */
  private askedAt?: number;
  /** When this tab's watch last ran. */
  private watchedAt = Date.now();

  constructor(private readonly tab: Pulse) {}

  /** This tab leads from now on: it says so now and at every beat, and watches no leader. */
  lead(): void {
    this.leading = true;
    this.tab.beat();
    this.beating = setInterval(() => this.tab.beat(), BEAT_MS);
  }

  /** This tab stepped down: whoever leads now is given as long as any leader to be heard from. */
  follow(): void {
    clearInterval(this.beating);
    this.leading = false;
    this.heard = Date.now();
    this.askedAt = undefined;
  }

  /** While the page is away, it watches nothing. */
  pause(): void {
    this.away = true;
  }

  /** Shown again, it watches a leader that has had no time to speak since. */
  resume(): void {
    this.away = false;
    this.heard = this.watchedAt = Date.now();
  }

  /** The tab is done. */
  stop(): void {
    clearInterval(this.beating);
    clearInterval(this.watch);
  }

  heardLeader(): void {
    this.heard = Date.now();
    this.askedAt = undefined;
  }

  readonly leaderSilent = () => Date.now() - this.heard > SILENT_LEADER_MS;

  private check(): void {
    const now = Date.now();
    const ranLate = now - this.watchedAt > RAN_LATE_MS;
    this.watchedAt = now;
    if (this.away || this.leading) return;
    if (ranLate && this.tab.following()) this.tab.ask();
    if (this.askedAt === undefined) {
      if (now - this.heard < this.patience) return;
      this.askedAt = now;
      this.tab.ask();
    } else if (now - this.askedAt >= ANSWER_MS) {
      this.askedAt = undefined;
      this.heard = now;
      this.tab.replace();
    }
  }
}
