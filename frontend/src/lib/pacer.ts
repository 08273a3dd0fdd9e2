/** Calls `then` once the page has drawn all that was set before; see `useWhenDrawn`. */
export type WhenDrawn = (then: () => void) => void;

/**
 * Runs actions in order, each a pause after the one before, so that every step of a burst of
 * changes can be read. A step's pause starts when the page has drawn it rather than when its
 * actions ran: a page whose thread is busy draws what it was handed late, however late, and what
 * it draws late would otherwise be seen for that much less.
 *
 * The pause is judged by the clock rather than by the timer alone, since a browser holds back the
 * timers of a tab it throttles, for seconds or a minute: whenever the pacer runs, for a new action
 * or a timer that fired late, it first runs at once every action whose turn would have come by
 * now had the timers kept time. A throttled tab so shows what an ordinary one shows at that
 * moment, the newest after a burst. A step that runs less than a pause after its turn, as when the
 * page was busy as the turn came, still waits to be drawn and keeps a whole pause from then: an
 * ordinary tab shows each step for a whole pause, however busy its page. One that runs later than
 * that was held back by a throttled or frozen tab, and counts from its turn, so that the steps
 * after it catch up at once. So does every step that runs while the page is hidden: nobody sees
 * it, and a browser throttles the timers only of a page that is hidden, so its steps run when news
 * comes rather than at their turns; were their pauses counted from then, a tab would fall further
 * behind with every step, and show what it missed when it came back.
 *
 * An action may name the step it leads to by a key. One whose key is that of the last step
 * waiting, or of the step shown when none waits, is no step of its own: it runs with that step,
 * so that news of a step already on its way, such as a new text for a state that is shown, never
 * holds back the steps after it.
 */
export class Pacer<Key = unknown> {
  private readonly waiting: { actions: (() => void)[]; key?: Key; since: number }[] = [];
  private timer?: number;
  /** When the pause of the last step that ran began: when the page drew it, or its turn. */
  private shownAt = -Infinity;
  /** Whether the last step that ran waits to be drawn; the next has no turn until it is. */
  private drawing = false;
  /** Counts the steps run and the clears, so that the drawing of a step cleared since is known. */
  private runs = 0;
  /** The key of the last step that ran. */
  private shown?: Key;

  constructor(
    private readonly pauseMs: number,
    private readonly whenDrawn: WhenDrawn,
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
    this.drawing = false;
    this.runs += 1;
    this.shown = shown;
  }

  /** When the first waiting step has its turn: once it came, and a pause after the last was seen. */
  private nextTurn(): number | undefined {
    const [next] = this.waiting;
    return next && !this.drawing ? Math.max(next.since, this.shownAt + this.pauseMs) : undefined;
  }

  private runDue(): void {
    const now = performance.now();
    for (let turn = this.nextTurn(); turn !== undefined && turn <= now; turn = this.nextTurn()) {
      const step = this.waiting.shift()!;
      const run = ++this.runs;
      this.shown = step.key;
      this.shownAt = turn;
      // A step that runs a pause or more after its turn is caught up with, drawn or not.
      this.drawing = now - turn < this.pauseMs && document.visibilityState !== 'hidden';
      for (const action of step.actions) action();
      if (this.drawing) this.whenDrawn(() => this.drawn(run));
    }
  }

  private drawn(run: number): void {
    if (run !== this.runs) return;
    this.drawing = false;
    this.shownAt = performance.now();
    this.catchUp();
  }

  private catchUp(): void {
    this.runDue();
    clearTimeout(this.timer);
    const turn = this.nextTurn();
    this.timer =
      turn === undefined
        ? undefined
        : window.setTimeout(() => this.catchUp(), Math.max(0, turn - performance.now()));
  }
}
