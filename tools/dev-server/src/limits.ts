// What one connection, or one address, may cost the server. A client over a
// limit is closed, so the others keep being served.
import { isIPv4, isIPv6 } from "node:net";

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

/**
 * Who a remote address stands for when guesses are counted: an IPv4 address is
 * one client; every loopback address (127.0.0.0/8, ::1) is this machine, which
 * would otherwise get a fresh budget from each of its 16 million addresses; an
 * IPv6 address counts by its /64, the least a site is handed. IPv4 written in
 * IPv6 form counts as IPv4.
 */
export function addressGroup(address: string): string {
  const bare = address.replace(/%.*$/, "");
  if (isIPv4(bare)) return bare.startsWith("127.") ? "loopback" : bare;
  const groups = isIPv6(bare) ? ipv6Groups(bare) : null;
  if (!groups) return address;
  if (groups.every((g, i) => g === (i === 7 ? 1 : 0))) return "loopback";
  if (groups.slice(0, 5).every((g) => g === 0) && groups[5] === 0xffff) {
    return addressGroup([groups[6] >> 8, groups[6] & 255, groups[7] >> 8, groups[7] & 255].join("."));
  }
  return `${groups.slice(0, 4).map((g) => g.toString(16)).join(":")}::/64`;
}

/** The eight 16-bit groups of a valid IPv6 address (with "::" and a dotted IPv4 tail resolved). */
function ipv6Groups(address: string): number[] | null {
  let text = address.toLowerCase();
  const dotted = /(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(text);
  if (dotted) {
    const [a, b, c, d] = dotted.slice(1).map(Number);
    text = text.slice(0, dotted.index) + `${((a << 8) | b).toString(16)}:${((c << 8) | d).toString(16)}`;
  }
  const [head, tail] = text.includes("::") ? text.split("::") : [text, null];
  const parse = (part: string) => (part === "" ? [] : part.split(":").map((g) => parseInt(g, 16)));
  const left = parse(head);
  const right = tail === null ? [] : parse(tail);
  const groups = tail === null ? left : [...left, ...Array(8 - left.length - right.length).fill(0), ...right];
  return groups.length === 8 && groups.every((g) => Number.isInteger(g) && g >= 0 && g <= 0xffff) ? groups : null;
}

/** Wrong-code budgets per remote address group, so reconnecting, or moving to a neighbouring address, does not reset them. */
export class AddressBudgets {
  private readonly buckets = new Map<string, TokenBucket>();

  constructor(private readonly capacity: number, private readonly refillMs: number) {}

  /** Whether the address has a wrong guess left, without spending it. */
  hasLeft(address: string): boolean {
    const b = this.buckets.get(addressGroup(address));
    return !b || b.available() >= 1;
  }

  /** Spends one wrong guess; false when none was left. */
  spend(address: string): boolean {
    const group = addressGroup(address);
    let b = this.buckets.get(group);
    if (!b) {
      if (this.buckets.size >= ADDRESS_TABLE_LIMIT) this.forgetFull();
      b = new TokenBucket(this.capacity, 1000 / this.refillMs);
      this.buckets.set(group, b);
    }
    return b.take(1);
  }

  private forgetFull(): void {
    for (const [address, b] of this.buckets) if (b.available() >= this.capacity) this.buckets.delete(address);
  }
}
