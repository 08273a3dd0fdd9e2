/**
 * Calls `then` once the page has painted all that was set before, or at once while the page is
 * hidden and paints nothing; see `useWhenPainted`.
 */
export type WhenPainted = (then: () => void) => void;

/**
 * How long after its turn a step may run before the pacer takes it that the page was frozen and
 * nobody saw it meanwhile: the browser froze or suspended the tab, or the machine stood still. A
 * page that is merely busy holds its thread for far less.
 */
const FROZEN_MS = 3000;

/**
 * Runs actions in order, each a pause after the one before, so that every step of a burst of
 * changes can be read. A step's pause starts when the page has painted it rather than when its
 * actions ran: a page whose thread is busy paints what it was handed late, however late, and what
 * it paints late would otherwise be seen for that much less. A step whose turn comes while the
 * page is busy runs when it is free again, and keeps its whole pause from then: on a page that
 * can be seen, no step is left out because the page was busy.
 *
 * The pause is judged by the clock rather than by the timer alone, since a browser holds back the
 * timers of a hidden tab, for seconds or a minute, and runs them late or when it is shown again.
 * Nobody sees a hidden page, so a step that runs while it is hidden, or whose turn came while it
 * was, counts from its turn, and the steps after it run as soon as theirs has come by the clock;
 * so does a step whose turn came seconds ago, in a tab the browser froze. A tab that was hidden so
 * shows, as soon as it is shown again, what an ordinary one shows at that moment: the newest
 * after a burst.
 *
 * An action may name the step it leads to by a key. One whose key is that of the last step
 * waiting, or of the step shown when none waits, is no step of its own: it runs with that step,
 * so that news of a step already on its way, such as a new text for a state that is shown, never
 * holds back the steps after it.
 */
export class Pacer<Key = unknown> {
  private readonly waiting: { actions: (() => void)[]; key?: Key; since: number }[] = [];
  private timer?: number;
  /** When the pause of the last step that ran began: when the page painted it, or its turn. */
  private shownAt = -Infinity;
  /** Whether the last step that ran waits to be painted; the next has no turn until it is. */
  private painting = false;
  /** Counts the steps run and the clears, so that the painting of a step cleared since is known. */
  private runs = 0;
  /** The key of the last step that ran. */
  private shown?: Key;
  /** When the page was last shown again after it was hidden, while steps were waiting. */
  private shownAgainAt = -Infinity;
  private watching = false;

  constructor(
    private readonly pauseMs: number,
    private readonly whenPainted: WhenPainted,
  ) {}

  /** The key of the step that the actions so far lead to. */
  get latestKey(): Key | undefined {
    return this.waiting.length ? this.waiting.at(-1)!.key : this.shown;
  }

  /**
   * Runs `action` at once, unless it has to wait its turn. Without a key it is always a step of
   * its own.
   */
  push(action: () => void, key?: Key): void {
    this.runDue();
    const last = this.waiting.at(-1);
    if (key !== undefined && key === this.latestKey) {
      if (last) last.actions.push(action);
      else action();
    } else {
      this.waiting.push({ actions: [action], key, since: performance.now() });
    }
    this.catchUp();
  }

  /**
   * Drops the actions that have not run; the next step runs at once. `shown` is the key of what
   * is shown now, which the actions after it may join.
   */
  clear(shown?: Key): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.waiting.length = 0;
    this.shownAt = -Infinity;
    this.painting = false;
    this.runs += 1;
    this.shown = shown;
    this.watch(false);
  }

  /** When the first waiting step has its turn: once it came, and a pause after the last was seen. */
  private nextTurn(): number | undefined {
    const [next] = this.waiting;
    return next && !this.painting ? Math.max(next.since, this.shownAt + this.pauseMs) : undefined;
  }

  private runDue(): void {
    const now = performance.now();
    for (let turn = this.nextTurn(); turn !== undefined && turn <= now; turn = this.nextTurn()) {
      const step = this.waiting.shift()!;
      const run = ++this.runs;
      this.shown = step.key;
      this.shownAt = turn;
      this.painting = !(this.unseen() || turn <= this.shownAgainAt || now - turn > FROZEN_MS);
      for (const action of step.actions) action();
      if (this.painting) this.whenPainted(() => this.painted(run, turn));
    }
  }

  private painted(run: number, turn: number): void {
    if (run !== this.runs) return;
    this.painting = false;
    // A page hidden before it could paint the step never showed it.
    this.shownAt = this.unseen() ? turn : performance.now();
    this.catchUp();
  }

  private unseen(): boolean {
    return document.visibilityState === 'hidden';
  }

  private readonly onVisibilityChange = () => {
    if (this.unseen()) return;
    this.shownAgainAt = performance.now();
    this.catchUp();
  };

  /** Follows the page's visibility while steps wait, to know whose turn came while it was hidden. */
  private watch(on: boolean): void {
    if (on === this.watching) return;
    this.watching = on;
    if (on) document.addEventListener('visibilitychange', this.onVisibilityChange);
    else document.removeEventListener('visibilitychange', this.onVisibilityChange);
  }

  private catchUp(): void {
    this.runDue();
    this.watch(this.waiting.length > 0);
    clearTimeout(this.timer);
    const turn = this.nextTurn();
    this.timer =
      turn === undefined
        ? undefined
        : window.setTimeout(() => this.catchUp(), Math.max(0, turn - performance.now()));
  }
}
