// "frames" channel: frame messages from the native stream loop go out unchanged, and each one is
// acknowledged once, in order. Whether a message is acked as congested is decided right after its
// send: more than 64 KiB not yet on the wire. When the acks go is the pacing: once the channel's
// buffer is down to 64 KiB and the transport's own backlog (wire-backlog.ts) is within its limit.
// A viewer may answer each frame message it received (a delivery answer, below); from its first
// answer on, each ack goes once the viewer has that message, since sent is not delivered: behind a
// loss the viewer's transport holds what arrived until the gap is repaired.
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
/** Once nothing was handed for this long, nothing waits and the wire is empty (a still screen), the
 * reads pause until the next frame: each costs the page's WebRTC threads a dozen wake-ups. */
export const READS_PAUSE_AFTER_MS = 2000;
/** An ack held this long is reported before the stream loop gives up waiting (at 600 ms from its
 * send), unless the last ack already said congested, which keeps the loop waiting. */
export const REPORT_HELD_MS = 400;

/** A delivery answer: 4 bytes, binary, the count of frame messages the viewer has received on this
 * channel (unsigned, little-endian; 1 for the first). Counts are cumulative, so a lost or late answer
 * is covered by the next one. */
export const ANSWER_BYTES = 4;
/** Delivery answers that stop: none for this long while acks wait, though the buffer and the wire would
 * let them go and the peer is heard from, and the relay paces as without them for the rest of the
 * session. */
export const ANSWER_SILENCE_MS = 5000;
/** Nothing heard from the peer for this long (its connectivity checks come every 2.5 s or sooner) is an
 * outage: a delivery answer cannot come then, so its wait is not counted until the peer is heard again. */
export const PEER_QUIET_MS = 3000;

/** With delivery answers an ack may also go before its message is delivered, once the wire would let
 * it go and what the viewer has not yet answered is within this much of the wire's measured pace: a
 * fast link keeps frames in flight while the answers travel back, and a receiver holding bytes
 * behind a loss (far more than that) holds the acks. */
export const UNDELIVERED_WIRE_MS = 150;
/** Messages whose answer is awaited that are remembered; a viewer that never answers leaves no more. */
export const MAX_UNANSWERED = 1024;

/** What came back on the channel. */
export interface AnswerCounts {
  /** Delivery answers taken (duplicates and late ones included). */
  answers: number;
  /** Messages that were no delivery answer, or named a message never sent: ignored. */
  ignored: number;
}

/** Reads a delivery answer: the count it carries, or null when it is none. */
export function readAnswer(data: unknown): number | null {
  if (!(data instanceof ArrayBuffer) || data.byteLength !== ANSWER_BYTES) return null;
  return new DataView(data).getUint32(0, true);
}

interface Held {
  congested: boolean;
  /** The count of messages the viewer must have received for this ack to go. */
  needs: number;
}

export class FrameRelay {
  readonly stream: Channel;
  private channel: DataChannelLike | null;
  private readonly wire = new WireBacklog();
  // The messages whose acks are held, oldest first.
  private held: Held[] = [];
  // Messages put on the channel, and the most the viewer has said it received.
  private sent = 0;
  private delivered = 0;
  // Bytes put on the channel, and [count, bytes sent through that message] of those not yet answered.
  private sent_bytes = 0;
  private unanswered: Array<[number, number]> = [];
  private answered_bytes = 0;
  // "wire": paced on the buffer and the wire (no answer yet, or answers stopped); "delivery": on answers.
  private pacing: "wire" | "delivery" = "wire";
  private answers_stopped = false;
  private silence_timer: unknown = null;
  // Since when an ack has waited on an answer alone; null while none does.
  private silence_from: number | null = null;
  // The peer's count as last read, when it last changed, and when it changed after a quiet spell.
  private heard: number | null = null;
  private heard_at = -Infinity;
  private heard_again_at = -Infinity;
  private readonly counts: AnswerCounts = { answers: 0, ignored: 0 };
  private read_timer: unknown = null;
  private reads = 0;
  private reading = false;
  private read_due = 0;
  private answered_at = -Infinity;
  private handed_at = -Infinity;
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
    channel.addEventListener("message", (ev: { data?: unknown }) => {
      if (this.channel === channel) this.on_answer(ev.data);
    });
    this.handed_at = this.now();
    this.stream = bridge.createChannel((data) => this.on_frame(data));
    // Without a meter (a peer without getStats) the buffer alone paces from the start.
    if (meter) this.read(channel);
  }

  /** What came back from the viewer so far. */
  get answerCounts(): AnswerCounts {
    return { ...this.counts };
  }

  /** Whether the acks follow the viewer's delivery answers. */
  get pacedOnDelivery(): boolean {
    return this.pacing === "delivery";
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
      this.sent++;
      this.sent_bytes += data.byteLength;
      this.unanswered.push([this.sent, this.sent_bytes]);
      // An answer for a message forgotten here leaves the bytes answered as they were: held longer.
      if (this.unanswered.length > MAX_UNANSWERED) this.unanswered.shift();
    } catch {
      // The ack still follows the buffer, so the stream is never left waiting; the viewer will never
      // count this message, so its ack waits only for those before it.
    }
    const now = this.now();
    this.handed_at = now;
    this.wire.handed(now, data.byteLength);
    const congested = Math.max(ch.bufferedAmount, this.wireUsable(now) ? this.wire.backlog(now) : 0) > FRAMES_LOW_WATER;
    const needs = this.sent;
    if (this.pacing === "wire" && this.held.length === 0 && !congested && this.paced(ch, false, now)) this.ack(false);
    else {
      if (this.held.length === 0) this.scheduleReport();
      this.held.push({ congested, needs });
      if (this.pacing === "delivery") this.release();
      else this.scheduleRelease(now);
    }
    // Reads paused on a still screen start again with the first frame, sampled just after it.
    if (this.wire.isPaused && !this.reading) this.read(ch);
  }

  // A delivery answer. The first one is the viewer's offer to pace on them; a count already seen
  // (a duplicate, or one overtaken by a later answer) changes nothing; anything else is ignored.
  private on_answer(data: unknown): void {
    const count = readAnswer(data);
    if (count === null || count === 0 || count > this.sent) {
      this.counts.ignored++;
      return;
    }
    this.counts.answers++;
    // Without the meter's timers a silent viewer could not be told from a slow one.
    if (!this.meter || this.answers_stopped || count <= this.delivered) return;
    this.delivered = count;
    let k = 0;
    while (k < this.unanswered.length && this.unanswered[k][0] <= count) k++;
    const answered = k ? this.unanswered[k - 1][1] : null;
    this.unanswered.splice(0, k);
    if (answered !== null) this.answered_bytes = answered;
    this.pacing = "delivery";
    this.silence_from = null;
    this.release();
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
      // Counted against the answers: the viewer's answer for this message finds nothing to let go.
      this.held.shift();
      this.ack(true);
      if (this.held.length) this.scheduleReport();
      else this.clearHeldTimers();
    }, REPORT_HELD_MS);
  }

  private stop(): void {
    this.channel = null;
    this.held = [];
    if (this.meter) {
      this.meter.clearTimeout(this.read_timer);
      this.meter.clearTimeout(this.release_timer);
      this.meter.clearTimeout(this.report_timer);
      this.meter.clearTimeout(this.silence_timer);
    }
    this.read_timer = this.release_timer = this.report_timer = this.silence_timer = null;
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
    if (this.pacing === "delivery") {
      this.releaseDelivered(ch, buffer_low, now);
      return;
    }
    if (!this.paced(ch, buffer_low, now)) {
      this.scheduleRelease(now);
      return;
    }
    for (const { congested } of this.held.splice(0)) this.ack(congested);
    this.clearHeldTimers();
  }

  private clearHeldTimers(): void {
    if (this.meter) {
      this.meter.clearTimeout(this.report_timer);
      this.meter.clearTimeout(this.silence_timer);
    }
    this.report_timer = this.silence_timer = null;
    this.silence_from = null;
  }

  // The acks of what the viewer has go, in order; the rest too once the wire would let them go and
  // little enough is unanswered for the wire's pace. Otherwise they wait for the answers, and the
  // wire's pacing goes on to tell when that wait has become the viewer's silence.
  private releaseDelivered(ch: DataChannelLike, buffer_low: boolean, now: number): void {
    let went = 0;
    while (this.held.length && this.held[0].needs <= this.delivered) {
      this.ack(this.held.shift()!.congested);
      went++;
    }
    if (this.held.length === 0) {
      this.clearHeldTimers();
      return;
    }
    const paced = this.paced(ch, buffer_low, now);
    const pace = this.wire.busyPace;
    if (paced && pace !== null && this.sent_bytes - this.answered_bytes <= pace * UNDELIVERED_WIRE_MS) {
      for (const { congested } of this.held.splice(0)) this.ack(congested);
      this.clearHeldTimers();
      return;
    }
    if (went) this.scheduleReport();
    if (paced) this.watchSilence(now);
    else this.scheduleRelease(now);
  }

  // The wait for an answer counts from when the buffer and the wire would have let the ack go, or the
  // last answer, or the peer being heard again after an outage, whichever is latest; while the peer is
  // not heard from at all, it does not count.
  private watchSilence(now: number): void {
    if (this.silence_from !== null) return;
    this.silence_from = now;
    this.armSilence(ANSWER_SILENCE_MS);
  }

  private armSilence(ms: number): void {
    const meter = this.meter;
    if (!meter) return;
    meter.clearTimeout(this.silence_timer);
    this.silence_timer = meter.setTimeout(() => {
      this.silence_timer = null;
      this.checkSilence();
    }, Math.max(1, Math.ceil(ms)));
  }

  private checkSilence(): void {
    if (this.channel === null || this.held.length === 0 || this.pacing !== "delivery" || this.silence_from === null) return;
    const now = this.now();
    if (this.wireUsable(now) && now - this.heard_at > PEER_QUIET_MS) {
      this.armSilence(ANSWER_SILENCE_MS);
      return;
    }
    const waited = now - Math.max(this.silence_from, this.heard_again_at);
    if (waited < ANSWER_SILENCE_MS) {
      this.armSilence(ANSWER_SILENCE_MS - waited);
      return;
    }
    this.answers_stopped = true;
    this.pacing = "wire";
    this.log(`frames: the viewer's delivery answers stopped (none for ${ANSWER_SILENCE_MS} ms while acks waited); pacing on the wire for the rest of the session`);
    this.release();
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
      this.wire.endPause();
      this.read(channel);
      this.release();
    }, READ_TIMEOUT_MS);
    const answered = (r: WireReading | null) => {
      if (this.channel !== channel) return;
      if (r) {
        this.wire.reading(r, channel.bufferedAmount);
        this.hear(r);
      } else this.wire.endPause();
      if (id !== this.reads) return; // a read given up on: its sample still counts
      this.reading = false;
      this.answered = true;
      this.answered_at = meter.now();
      const fresh = r ? r.at + STATS_CACHE_MS + 1 - meter.now() : 0;
      if (r && this.mayPause(meter.now())) {
        meter.clearTimeout(this.read_timer);
        this.read_timer = null;
      } else this.scheduleRead(r === null ? RETRY_READ_MS : this.held.length ? Math.max(1, fresh) : IDLE_READ_MS);
      this.release();
    };
    meter.read().then(answered, () => answered(null));
  }

  // Nothing to pace and nothing to watch: no frame for a while, no ack held, nothing in the buffer or on
  // the wire. The next frame reads again.
  private mayPause(now: number): boolean {
    const ch = this.channel;
    if (ch === null || this.held.length > 0 || ch.bufferedAmount > 0) return false;
    if (now - this.handed_at < READS_PAUSE_AFTER_MS) return false;
    return this.wire.pause(now);
  }

  private hear(r: WireReading): void {
    if (r.heard === this.heard) return;
    if (r.at - this.heard_at > PEER_QUIET_MS) this.heard_again_at = r.at;
    this.heard = r.heard;
    this.heard_at = r.at;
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
