// "frames" channel: frame messages from the native stream loop go out unchanged, and each one is
// acknowledged once, in order. Whether a message is acked as congested is decided right after its
// send: more than 64 KiB not yet on the wire. When the acks go is the pacing: once the channel's
// buffer is down to 64 KiB and the transport's own backlog (wire-backlog.ts) is within its limit.
import type { Bridge, Channel } from "../../shared/types";
import type { DataChannelLike } from "./env";
import { closeChannel } from "./env";
import { MAX_BACKLOG, WireBacklog, type WireReading } from "./wire-backlog";

export const FRAMES_LOW_WATER = MAX_BACKLOG;

/** The transport's counters and the page's clock and timers. */
export interface WireMeter {
  /** One sample of the counters; null when the transport has none (yet). */
  read(): Promise<WireReading | null>;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** The browser answers getStats from a cache for this long after it sampled the counters. */
export const STATS_CACHE_MS = 50;
/** After a failed or empty read, the next one is tried this much later. */
export const RETRY_READ_MS = 100;
/** A read that has not answered by then is given up on. */
export const READ_TIMEOUT_MS = 500;
/** How often the counters are read while no ack waits on the wire. */
export const IDLE_READ_MS = 250;
/** An ack held this long is reported before the stream loop gives up waiting (at 600 ms from its
 * send), unless the last ack already said congested, which keeps the loop waiting. */
export const REPORT_HELD_MS = 400;

export class FrameRelay {
  readonly stream: Channel;
  private channel: DataChannelLike | null;
  private readonly wire = new WireBacklog();
  // The flags of the messages whose acks are held, oldest first.
  private held: boolean[] = [];
  private read_timer: unknown = null;
  private reads = 0;
  private reading = false;
  private read_due = 0;
  private answered_at = -Infinity;
  private release_timer: unknown = null;
  private report_timer: unknown = null;
  // What the last ack told the stream loop.
  private last_congested = false;
  // A read has come back (with a sample or not), and the fall-back to the buffer has been logged.
  private answered = false;
  private fell_back = false;

  constructor(
    channel: DataChannelLike,
    private readonly bridge: Bridge,
    private readonly meter: WireMeter | null = null,
    private readonly log: (line: string) => void = (line) => console.warn(line),
  ) {
    this.channel = channel;
    channel.bufferedAmountLowThreshold = FRAMES_LOW_WATER;
    channel.addEventListener("bufferedamountlow", () => {
      // The event itself says the channel's buffer is down to the threshold.
      if (this.channel === channel) this.release(true);
    });
    // Closed without a teardown (the peer stays): the stream loop ends once the stream channel is
    // closed, instead of encoding frames that find no channel.
    channel.addEventListener("close", () => {
      if (this.channel === channel) this.stop();
    });
    this.stream = bridge.createChannel((data) => this.on_frame(data));
    // Without a meter (a peer without getStats) the buffer alone paces from the start.
    if (meter) this.read(channel);
  }

  /** Hands the stream channel to the native side; the stream loop starts sending. */
  attach(): void {
    this.bridge.invoke("attach_frame_channel", { channel: this.stream }).catch(() => {});
  }

  /** Teardown: the channel is closed; late frames find none and are dropped without an ack. */
  detach(): void {
    const ch = this.channel;
    this.stop();
    closeChannel(ch);
  }

  on_frame(data: ArrayBuffer): void {
    const ch = this.channel;
    if (ch === null || ch.readyState !== "open") return;
    try {
      ch.send(data);
    } catch {
      // The ack still follows the buffer, so the stream is never left waiting.
    }
    const now = this.now();
    this.wire.handed(now, data.byteLength);
    const congested = Math.max(ch.bufferedAmount, this.wireUsable(now) ? this.wire.backlog(now) : 0) > FRAMES_LOW_WATER;
    if (this.held.length === 0 && !congested && this.paced(ch, false, now)) this.ack(false);
    else {
      if (this.held.length === 0) this.scheduleReport();
      this.held.push(congested);
      this.scheduleRelease(now);
    }
  }

  // A held ack is late, not lost, and the stream loop must hear so before it gives up: otherwise it
  // sends the next frame into the transport's queue, and on a slow link one every 600 ms. So the
  // oldest held ack goes early, as congested: with more held behind it the loop keeps waiting; with
  // none, it sends one more frame at the lower quality and then waits for that frame's ack.
  private scheduleReport(): void {
    const meter = this.meter;
    if (!meter) return;
    meter.clearTimeout(this.report_timer);
    this.report_timer = meter.setTimeout(() => {
      this.report_timer = null;
      if (this.held.length === 0 || this.last_congested) return;
      this.held.shift();
      this.ack(true);
      if (this.held.length) this.scheduleReport();
    }, REPORT_HELD_MS);
  }

  private stop(): void {
    this.channel = null;
    this.held = [];
    if (this.meter) {
      this.meter.clearTimeout(this.read_timer);
      this.meter.clearTimeout(this.release_timer);
      this.meter.clearTimeout(this.report_timer);
    }
    this.read_timer = this.release_timer = this.report_timer = null;
    // The bridge holds the stream channel's handler, and through it this relay, the data channel and
    // the peer its wire meter reads, until the channel is closed.
    this.stream.close();
  }

  private now(): number {
    return this.meter?.now() ?? 0;
  }

  /** Whether the next acks may go: the channel's buffer is down to 64 KiB and, while the wire's
   * counters work, the transport's backlog is within its limit. */
  private paced(ch: DataChannelLike, buffer_low: boolean, now: number): boolean {
    if (!buffer_low && ch.bufferedAmount > FRAMES_LOW_WATER) return false;
    return !this.wireUsable(now) || this.wire.backlog(now) <= this.wire.limit;
  }

  private release(buffer_low = false): void {
    const ch = this.channel;
    if (ch === null || this.held.length === 0) return;
    const now = this.now();
    if (!this.paced(ch, buffer_low, now)) {
      this.scheduleRelease(now);
      return;
    }
    for (const congested of this.held.splice(0)) this.ack(congested);
    if (this.meter) this.meter.clearTimeout(this.report_timer);
    this.report_timer = null;
  }

  // Between two samples the backlog drains at the wire's pace: the acks go when it is within the
  // limit, not only at the next sample (which can be 50 ms or more away on a link that is done in 5).
  // With no pace to carry it on, the next sample decides, or, if none comes, the buffer alone once the
  // samples have gone stale. A wire already within its limit leaves it to the channel's own event.
  private scheduleRelease(now: number): void {
    if (!this.meter || !this.wireUsable(now)) return;
    const until = this.wire.timeUntil(this.wire.limit, now);
    if (until === 0) return;
    if (until === null) this.readSoon(now);
    const wait = until ?? this.wire.staleIn(now) + 1;
    this.meter.clearTimeout(this.release_timer);
    this.release_timer = this.meter.setTimeout(() => {
      this.release_timer = null;
      this.release();
    }, Math.ceil(wait));
  }

  /** Whether pacing may count on the wire's counters; the first time it cannot, it says so once. */
  private wireUsable(now: number): boolean {
    if (this.wire.usable(now)) return true;
    if (this.answered) this.fallBack("give no fresh samples");
    return false;
  }

  private fallBack(why: string): void {
    if (this.fell_back) return;
    this.fell_back = true;
    this.log(`frames: the transport's counters ${why}; pacing on the channel's buffer alone`);
  }

  // One read at a time. While acks wait on the wire, each lands just after the browser's cache of the
  // last sample expires; otherwise a sample every IDLE_READ_MS keeps the estimate fresh, since each
  // read costs the page and the shell noticeable time. A read that does not answer is given up on, so
  // that a hung getStats cannot stop the sampling.
  private read(channel: DataChannelLike): void {
    const meter = this.meter;
    if (!meter || this.channel !== channel) return;
    const id = ++this.reads;
    this.reading = true;
    meter.clearTimeout(this.read_timer);
    this.read_timer = meter.setTimeout(() => {
      this.answered = true;
      this.read(channel);
      this.release();
    }, READ_TIMEOUT_MS);
    const answered = (r: WireReading | null) => {
      if (this.channel !== channel) return;
      if (r) this.wire.reading(r, channel.bufferedAmount);
      if (id !== this.reads) return; // a read given up on: its sample still counts
      this.reading = false;
      this.answered = true;
      this.answered_at = meter.now();
      const fresh = r ? r.at + STATS_CACHE_MS + 1 - meter.now() : 0;
      this.scheduleRead(r === null ? RETRY_READ_MS : this.held.length ? Math.max(1, fresh) : IDLE_READ_MS);
      this.release();
    };
    meter.read().then(answered, () => answered(null));
  }

  private scheduleRead(ms: number): void {
    const meter = this.meter;
    const channel = this.channel;
    if (!meter || channel === null) return;
    meter.clearTimeout(this.read_timer);
    this.read_due = meter.now() + ms;
    this.read_timer = meter.setTimeout(() => this.read(channel), ms);
  }

  /** A read as soon as the browser samples anew, for acks that wait on the wire; a read answered
   * since then (the counters failed, or gave the same sample) leaves the next one where it is. */
  private readSoon(now: number): void {
    if (this.reading) return;
    const fresh = (this.wire.sampledAt ?? -Infinity) + STATS_CACHE_MS + 1;
    if (fresh <= this.answered_at) return;
    const ms = Math.max(0, fresh - now);
    if (now + ms < this.read_due) this.scheduleRead(ms);
  }

  private ack(congested: boolean): void {
    this.last_congested = congested;
    this.bridge.invoke("frame_ack", { congested }).catch(() => {});
  }
}

/** The shape of a transport statistics report that is read here. */
interface StatsEntry {
  type?: string;
  timestamp?: number;
  bytesSent?: unknown;
  bytesReceived?: unknown;
  requestsReceived?: unknown;
  responsesReceived?: unknown;
}

/** The wire counter of a peer connection, from its transport statistics. */
export function peerWireMeter(
  peer: { getStats?: () => Promise<{ forEach(fn: (r: StatsEntry) => void): void }> } | null,
  timers: Pick<WireMeter, "now" | "setTimeout" | "clearTimeout">,
): WireMeter | null {
  if (!peer || typeof peer.getStats !== "function") return null;
  const count = (v: unknown) => (typeof v === "number" ? v : 0);
  return {
    async read() {
      let sent: number | null = null;
      let at: number | null = null;
      let heard = 0;
      // Looked up at each read: whatever getStats the peer has now is the one that counts.
      const report = await peer.getStats?.();
      report?.forEach((r) => {
        if (r?.type === "transport" && typeof r.bytesSent === "number") {
          sent = (sent ?? 0) + r.bytesSent;
          heard += count(r.bytesReceived);
          if (typeof r.timestamp === "number") at = Math.max(at ?? 0, r.timestamp);
        }
        // Connectivity checks go on while no data flows, so a working path is heard from even then.
        if (r?.type === "candidate-pair") heard += count(r.requestsReceived) + count(r.responsesReceived);
      });
      return sent === null ? null : { at: at ?? timers.now(), sent, heard };
    },
    now: () => timers.now(),
    setTimeout: (fn, ms) => timers.setTimeout(fn, ms),
    clearTimeout: (h) => timers.clearTimeout(h),
  };
}
