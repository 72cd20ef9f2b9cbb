// Sliding one-second window: at most `max` events allowed within any 1000 ms.
export class RateLimiter {
  readonly times: number[] = [];

  constructor(
    readonly max: number,
    private readonly clock: () => number,
    readonly window_ms = 1000,
  ) {}

  allow(): boolean {
    const now = this.clock();
    while (this.times.length > 0 && now - this.times[0] >= this.window_ms) this.times.shift();
    if (this.times.length >= this.max) return false;
    this.times.push(now);
    return true;
  }
}
