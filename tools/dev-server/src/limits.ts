// What one connection, or one address, may cost the server. A client over a
// limit is closed, so the others keep being served.

export interface Limits {
  /** Messages a connection may send per second, after its burst is spent. */
  messagesPerSecond: number;
  messageBurst: number;
  /** Bytes of messages a connection may send per second, after its burst is spent. */
  bytesPerSecond: number;
  byteBurst: number;
  /** Bytes queued towards a client that does not read; beyond it the connection is cut. */
  sendBufferBytes: number;
  /** Wrong codes one remote address may try, whatever its connections. */
  wrongCodesPerAddress: number;
  /** One more wrong code is allowed per this many milliseconds. */
  wrongCodeRefillMs: number;
}

export const DEFAULT_LIMITS: Limits = {
  messagesPerSecond: 20,
  messageBurst: 100,
  bytesPerSecond: 256 * 1024,
  byteBurst: 1024 * 1024,
  sendBufferBytes: 1024 * 1024,
  wrongCodesPerAddress: 20,
  wrongCodeRefillMs: 3000,
};

// Above this many addresses, those that are back to a full budget are forgotten.
const ADDRESS_TABLE_LIMIT = 10_000;

export class TokenBucket {
  private tokens: number;
  private last: number;

  constructor(private readonly capacity: number, private readonly perSecond: number, now = performance.now()) {
    this.tokens = capacity;
    this.last = now;
  }

  /** Takes n tokens if there are that many; false (and nothing taken) otherwise. */
  take(n = 1, now = performance.now()): boolean {
    this.refill(now);
    if (this.tokens < n) return false;
    this.tokens -= n;
    return true;
  }

  available(now = performance.now()): number {
    this.refill(now);
    return this.tokens;
  }

  private refill(now: number): void {
    this.tokens = Math.min(this.capacity, this.tokens + ((now - this.last) / 1000) * this.perSecond);
    this.last = now;
  }
}

/** Wrong-code budgets per remote address, so reconnecting does not reset them. */
export class AddressBudgets {
  private readonly buckets = new Map<string, TokenBucket>();

  constructor(private readonly capacity: number, private readonly refillMs: number) {}

  /** Whether the address has a wrong guess left, without spending it. */
  hasLeft(address: string): boolean {
    const b = this.buckets.get(address);
    return !b || b.available() >= 1;
  }

  /** Spends one wrong guess; false when none was left. */
  spend(address: string): boolean {
    let b = this.buckets.get(address);
    if (!b) {
      if (this.buckets.size >= ADDRESS_TABLE_LIMIT) this.forgetFull();
      b = new TokenBucket(this.capacity, 1000 / this.refillMs);
      this.buckets.set(address, b);
    }
    return b.take(1);
  }

  private forgetFull(): void {
    for (const [address, b] of this.buckets) if (b.available() >= this.capacity) this.buckets.delete(address);
  }
}
