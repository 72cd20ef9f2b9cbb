// "frames" channel: frame messages from the native stream loop go out unchanged, and each one is
// acknowledged once so the stream can pace itself on the channel's buffer.
import type { Bridge, Channel } from "../../shared/types";
import type { DataChannelLike } from "./env";
import { closeChannel } from "./env";

export const FRAMES_LOW_WATER = 65536;

/** What the transport's statistics tell (the peer's getStats): the bytes it has put on the wire, and a
 * count that changes whenever anything comes back from the peer (data, acks, connectivity checks). */
export interface WireReading {
  sent: number;
  heard: number;
}

export interface WireMeter {
  read(): Promise<WireReading | null>;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const WIRE_POLL_MS = 50;
/** A held-back frame is looked at again this soon: on a fast link its bytes are out by then. */
export const HELD_POLL_MS = 10;
/** Frame payload per byte on the wire: packet headers and encryption take about 5 %. Set a little
 * high, so the backlog is never over-estimated (that could hold the stream back for good). */
export const PAYLOAD_PER_WIRE_BYTE = 0.96;
/** A backlog that has moved nothing onto the wire for this long, while the peer is still heard from, is
 * a stale estimate. While the peer is silent the path is gone: frames sent then would only queue in the
 * transport and reach the viewer long after the path is back, stale. */
export const STALE_BACKLOG_MS = 1000;
/** Frames held back no longer than this went out at the link's pace: their acks say "not congested",
 * so a fast link keeps the full quality and no pause; only a slow drain lowers them. */
export const SLOW_DRAIN_MS = 100;
/** On a slow link the backlog may hold at most this much of the wire's time, so the next frame is
 * taken from the screen just before the wire is free for it, not a whole 64 KiB later (seconds on a
 * link of a few hundred kbit/s). A fast link carries 64 KiB in less than this and keeps that limit. */
export const BACKLOG_WIRE_MS = 100;
/** The least backlog allowed, so the next frame's encoding still overlaps the wire's work. */
export const MIN_BACKLOG = 4096;
/** The wire's pace is measured over this much time in which it had frame bytes to carry throughout. */
export const RATE_WINDOW_MS = 250;

export class FrameRelay {
  private deferred = 0;
  private deferred_since = 0;
  readonly stream: Channel;
  private channel: DataChannelLike | null;
  // Bytes handed to the channel and bytes on the wire since the backlog was last known empty. The
  // channel's bufferedAmount only counts what the transport has not taken yet; the transport holds
  // megabytes more of its own on a slow link, which only its wire counter reveals.
  private handed = 0;
  private wire_base: number | null = null;
  private wire_now = 0;
  private still_polls = 0;
  // The peer's count once the wire has stood still for half the stale time: by then what answered
  // the last bytes on the wire has come back, so a change after it means the path still works.
  private heard_mark: number | null = null;
  // The wire's pace while it had frame bytes to carry (payload bytes per ms), and the window that
  // measures it; null until measured, and then the backlog is held to 64 KiB alone.
  private rate: number | null = null;
  private busy_bytes = 0;
  private busy_ms = 0;
  private polled_at: number | null = null;
  private poller: unknown = null;

  constructor(
    channel: DataChannelLike,
    private readonly bridge: Bridge,
    private readonly meter: WireMeter | null = null,
  ) {
    this.channel = channel;
    channel.bufferedAmountLowThreshold = FRAMES_LOW_WATER;
    channel.addEventListener("bufferedamountlow", () => {
      // The event itself says the channel's buffer is down to the threshold.
      if (this.channel === channel) this.release(true);
    });
    this.stream = bridge.createChannel((data) => this.on_frame(data));
    if (meter) this.poller = meter.setInterval(() => void this.poll(channel), WIRE_POLL_MS);
  }

  /** Hands the stream channel to the native side; the stream loop starts sending. */
  attach(): void {
    this.bridge.invoke("attach_frame_channel", { channel: this.stream }).catch(() => {});
  }

  /** Teardown: the channel is closed; late frames find none and are dropped without an ack. */
  detach(): void {
    const ch = this.channel;
    this.channel = null;
    this.deferred = 0;
    if (this.meter && this.poller !== null) this.meter.clearInterval(this.poller);
    this.poller = null;
    // The bridge holds the stream channel's handler, and through it this relay, the data channel and
    // the peer its wire meter reads, until the channel is closed.
    this.stream.close();
    closeChannel(ch);
  }

  on_frame(data: ArrayBuffer): void {
    const ch = this.channel;
    if (ch === null || ch.readyState !== "open") return;
    try {
      ch.send(data);
      this.handed += data.byteLength;
    } catch {
      // The ack still follows the buffer, so the stream is never left waiting.
    }
    if (!this.congested(ch)) this.ack(false);
    else if (this.deferred++ === 0 && this.meter) {
      this.deferred_since = this.meter.now();
      this.meter.setTimeout(() => void this.poll(ch), HELD_POLL_MS);
    }
  }

  /** Bytes handed to the channel that the transport has not put on the wire yet, as far as known. */
  get backlog(): number {
    if (this.wire_base === null) return 0;
    return Math.max(0, this.handed - PAYLOAD_PER_WIRE_BYTE * (this.wire_now - this.wire_base));
  }

  /** The largest backlog that lets a frame's ack go: 64 KiB, or less on a slow wire. */
  get limit(): number {
    if (this.rate === null) return FRAMES_LOW_WATER;
    return Math.min(FRAMES_LOW_WATER, Math.max(MIN_BACKLOG, this.rate * BACKLOG_WIRE_MS));
  }

  private congested(ch: DataChannelLike): boolean {
    return ch.bufferedAmount > FRAMES_LOW_WATER || this.backlog > this.limit;
  }

  private release(buffer_low = false): void {
    const ch = this.channel;
    if (ch === null || this.backlog > this.limit) return;
    if (!buffer_low && ch.bufferedAmount > FRAMES_LOW_WATER) return;
    const slow = this.meter === null || this.meter.now() - this.deferred_since > SLOW_DRAIN_MS;
    while (this.deferred > 0) {
      this.deferred--;
      this.ack(slow);
    }
  }

  private async poll(channel: DataChannelLike): Promise<void> {
    const reading = await this.meter?.read().catch(() => null);
    if (this.channel !== channel || !reading) return;
    const { sent, heard } = reading;
    if (this.wire_base === null) {
      // The first reading: what was handed before it is taken as gone.
      this.wire_base = this.wire_now = sent;
      this.handed = 0;
      return;
    }
    const before = this.backlog;
    const moved = sent > this.wire_now;
    const step = PAYLOAD_PER_WIRE_BYTE * (sent - this.wire_now);
    this.wire_now = sent;
    this.measure(before, step);
    this.still_polls = moved ? 0 : this.still_polls + 1;
    if (this.still_polls * WIRE_POLL_MS < STALE_BACKLOG_MS / 2) this.heard_mark = null;
    else if (this.heard_mark === null) this.heard_mark = heard;
    // Start counting afresh whenever the estimate says empty, so its error never builds up; and when
    // nothing moved for a second while the channel's own buffer is empty and the peer still answers
    // (a stale estimate), so that the stream is never held back for good. A silent peer holds the
    // stream until the path is back and the wire moves again.
    const heard_since = this.heard_mark !== null && heard !== this.heard_mark;
    const stale = this.still_polls * WIRE_POLL_MS >= STALE_BACKLOG_MS && channel.bufferedAmount === 0 && heard_since;
    if (this.backlog === 0 || stale) {
      this.wire_base = sent;
      this.handed = 0;
      this.still_polls = 0;
      this.heard_mark = null;
    }
    this.release();
  }

  // Only time in which the wire had frame bytes waiting from start to end shows its pace; an outage
  // measures as a pace near zero, and the backlog then keeps the least limit until the wire moves.
  private measure(before: number, step: number): void {
    const now = this.meter!.now();
    const since = this.polled_at === null ? 0 : now - this.polled_at;
    this.polled_at = now;
    if (before <= 0 || this.backlog <= 0 || since <= 0) return;
    this.busy_bytes += step;
    this.busy_ms += since;
    if (this.busy_ms < RATE_WINDOW_MS) return;
    const sample = this.busy_bytes / this.busy_ms;
    this.rate = this.rate === null ? sample : (this.rate + sample) / 2;
    this.busy_bytes = this.busy_ms = 0;
  }

  private ack(congested: boolean): void {
    this.bridge.invoke("frame_ack", { congested }).catch(() => {});
  }
}

/** The wire counter of a peer connection, from its transport statistics. */
export function peerWireMeter(
  peer: { getStats?: () => Promise<{ forEach(fn: (r: any) => void): void }> } | null,
  timers: Pick<WireMeter, "now" | "setTimeout" | "setInterval" | "clearInterval">,
): WireMeter | null {
  if (!peer || typeof peer.getStats !== "function") return null;
  const count = (v: unknown) => (typeof v === "number" ? v : 0);
  return {
    async read() {
      let sent: number | null = null;
      let heard = 0;
      (await peer.getStats!()).forEach((r) => {
        if (r?.type === "transport" && typeof r.bytesSent === "number") {
          sent = (sent ?? 0) + r.bytesSent;
          heard += count(r.bytesReceived);
        }
        // Connectivity checks go on while no data flows, so a working path is heard from even then.
        if (r?.type === "candidate-pair") heard += count(r.requestsReceived) + count(r.responsesReceived);
      });
      return sent === null ? null : { sent, heard };
    },
    now: () => timers.now(),
    setTimeout: (fn, ms) => timers.setTimeout(fn, ms),
    setInterval: (fn, ms) => timers.setInterval(fn, ms),
    clearInterval: (h) => timers.clearInterval(h),
  };
}
