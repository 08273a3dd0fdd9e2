/**
 * Runs actions in order, each a pause after the one before, so that every step of a burst of
 * changes can be read. The pause is judged by the clock rather than by the timer alone, since a
 * browser holds back the timers of a tab it throttles, for seconds or a minute: whenever the pacer
 * runs, for a new action or a timer that fired late, it first runs at once every action whose turn
 * would have come by now had the timers kept time. A throttled tab so shows what an ordinary one
 * shows at that moment, the newest after a burst. A step that runs late by less than a pause, as
 * when the page was busy as its turn came, was seen only from then, and keeps its whole pause from
 * then: an ordinary tab shows each step for a whole pause, however busy its page.
 *
 * An action may name the step it leads to by a key. One whose key is that of the last step
 * waiting, or of the step shown when none waits, is no step of its own: it runs with that step,
 * so that news of a step already on its way, such as a new text for a state that is shown, never
 * holds back the steps after it.
 */
export class Pacer<Key = unknown> {
  private readonly waiting: { actions: (() => void)[]; key?: Key; since: number }[] = [];
  private timer?: number;
  /**
   * When the last step ran, or, for one that ran a pause or more after its turn, when it would have
   * run had the timers kept time.
   */
  private ranAt = -Infinity;
  /** The key of the last step that ran. */
  private shown?: Key;

  constructor(private readonly pauseMs: number) {}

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
    this.ranAt = -Infinity;
    this.shown = shown;
  }

  /** When the first waiting step has its turn: once it came, and a pause after the last ran. */
  private nextTurn(): number | undefined {
    const [next] = this.waiting;
    return next && Math.max(next.since, this.ranAt + this.pauseMs);
  }

  private runDue(): void {
    const now = performance.now();
    for (let turn = this.nextTurn(); turn !== undefined && turn <= now;) {
      // A step late by a pause or more came while the page was throttled or frozen: it counts from
      // its turn, so that the steps after it catch up at once. One that is less late is shown only
      // now, and holds its pause from now.
      this.ranAt = now - turn < this.pauseMs ? now : turn;
      const step = this.waiting.shift()!;
      this.shown = step.key;
      for (const action of step.actions) action();
      turn = this.nextTurn();
    }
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
