/**
 * Runs actions in order, each a pause after the one before, so that every step of a burst of
 * changes can be read. The pause is judged by the clock rather than by the timer alone, since a
 * browser holds back the timers of a tab it throttles, for seconds or a minute: whenever the pacer
 * runs, for a new action or a timer that fired late, it first runs at once every action whose turn
 * would have come by now had the timers kept time. A throttled tab so shows what an ordinary one
 * shows at that moment, the newest after a burst, and an ordinary tab each step for a whole pause.
 */
export class Pacer {
  private readonly waiting: { action: () => void; since: number }[] = [];
  private timer?: number;
  /** When the last action ran, or would have run had the timers kept time. */
  private ranAt = -Infinity;

  constructor(private readonly pauseMs: number) {}

  /** Runs `action` at once, unless it has to wait its turn. */
  push(action: () => void): void {
    this.waiting.push({ action, since: performance.now() });
    this.catchUp();
  }

  /** Drops the actions that have not run; the next one runs at once. */
  clear(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.waiting.length = 0;
    this.ranAt = -Infinity;
  }

  /** When the first waiting action has its turn: once it came, and a pause after the last ran. */
  private nextTurn(): number | undefined {
    const [next] = this.waiting;
    return next && Math.max(next.since, this.ranAt + this.pauseMs);
  }

  private catchUp(): void {
    for (let turn = this.nextTurn(); turn !== undefined && turn <= performance.now();) {
      // Counted from when its turn came, not from now, so that a late run changes no later turn.
      this.ranAt = turn;
      this.waiting.shift()!.action();
      turn = this.nextTurn();
    }
    clearTimeout(this.timer);
    const turn = this.nextTurn();
    this.timer =
      turn === undefined
        ? undefined
        : window.setTimeout(() => this.catchUp(), Math.max(0, turn - performance.now()));
  }
}
