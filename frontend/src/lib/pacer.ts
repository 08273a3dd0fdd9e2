/** Runs actions in order with a pause after each, so that a burst of changes can be read. */
export class Pacer {
  private readonly waiting: (() => void)[] = [];
  private timer?: number;

  constructor(private readonly pauseMs: number) {}

  /** Runs `action` at once, unless a pause is still under way. */
  push(action: () => void): void {
    this.waiting.push(action);
    if (this.timer === undefined) this.advance();
  }

  /** Drops the actions that have not run. */
  clear(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.waiting.length = 0;
  }

  private advance(): void {
    const action = this.waiting.shift();
    this.timer = action && window.setTimeout(() => this.advance(), this.pauseMs);
    action?.();
  }
}
