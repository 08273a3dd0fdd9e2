/**
 * Runs actions in order with a pause after each, so that a burst of changes can be read. The pause
 * is judged by the clock as well as by the timer, which a browser may hold back for a minute in a
 * tab it throttles: an action that comes once the pause has passed runs at once.
 */
export class Pacer {
  private readonly waiting: (() => void)[] = [];
  private timer?: number;
  private ranAt = -Infinity;

  /**
   * With `latestOnly`, the actions that come during a pause are one change, each replacing the one
   * before: they all run together when it ends, so that only the newest is ever seen.
   */
  constructor(
    private readonly pauseMs: number,
    private readonly latestOnly = false,
  ) {}

  /** Runs `action` at once, unless a pause is still under way. */
  push(action: () => void): void {
    this.waiting.push(action);
    if (this.timer === undefined || performance.now() - this.ranAt >= this.pauseMs) this.advance();
  }

  /** Drops the actions that have not run. */
  clear(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.waiting.length = 0;
  }

  private advance(): void {
    clearTimeout(this.timer);
    const due = this.waiting.splice(0, this.latestOnly ? this.waiting.length : 1);
    this.timer = undefined;
    if (!due.length) return;
    this.ranAt = performance.now();
    this.timer = window.setTimeout(() => this.advance(), this.pauseMs);
    for (const action of due) action();
  }
}
