// What the page handed to "frames" that the transport has not put on the wire yet. The channel's
// bufferedAmount only counts what the transport has not taken; on a slow link the transport holds far
// more of its own, which only its wire counter (getStats) shows. The browser samples that counter at
// most every 50 ms, so between two samples the backlog is carried on at the pace the wire has shown.
// Pure: every time comes in from the caller, so the estimate can be tested as a table.

/** One sample of the transport's counters. */
export interface WireReading {
  /** When the transport counted (the statistics' own timestamp), in the caller's clock. */
  at: number;
  /** Bytes it has put on the wire. */
  sent: number;
  /** Changes whenever anything comes back from the peer (data, acks, connectivity checks). */
  heard: number;
}

/** Frame payload per byte on the wire: packet headers and encryption take about 5 %. Set a little
 * high, so the backlog is never over-estimated (that could hold the stream back for good). */
export const PAYLOAD_PER_WIRE_BYTE = 0.96;
/** A backlog that has moved nothing onto the wire for this long, while the peer is still heard from,
 * is a stale estimate. While the peer is silent the path is gone: frames sent then would only queue
 * in the transport and reach the viewer long after the path is back, stale. */
export const STALE_BACKLOG_MS = 1000;
/** The backlog may hold at most this much of the wire's time, so the next frame is taken from the
 * screen just before the wire is free for it, not a whole 64 KiB later (seconds on a link of a few
 * hundred kbit/s). */
export const BACKLOG_WIRE_MS = 100;
/** The most backlog allowed, which a fast wire keeps. */
export const MAX_BACKLOG = 65536;
/** The least backlog allowed, so the next frame's encoding still overlaps the wire's work. */
export const MIN_BACKLOG = 4096;
/** The wire's pace is measured over this much time in which it had frame bytes to carry throughout. */
export const RATE_WINDOW_MS = 250;
/** Samples older than this no longer describe the wire: the counters failed, went missing or stopped. */
export const SAMPLES_STALE_MS = 1000;
/** A pace the wire has shown vouches for it this long. */
export const PACE_MEMORY_MS = 2000;
/** The backlog is carried on at the wire's pace at most this far past the last sample (a little more
 * than the time between two samples while nothing waits); after that only a new sample can show
 * progress, since an outage stops the wire between two samples. */
export const CARRY_ON_MS = 300;

export class WireBacklog {
  private last: WireReading | null = null;
  // The backlog at the last sample, and what was handed after it (time, bytes), oldest first.
  private queued = 0;
  private pending: Array<[number, number]> = [];
  // The pace the wire has shown (payload bytes per ms): the least it is known to keep (from recent
  // samples, each a bound), that of the last interval that began with a backlog, and the pace
  // measured over busy windows.
  private floors: Array<[number, number]> = [];
  private recent: number | null = null;
  private measured: number | null = null;
  private busy_bytes = 0;
  private busy_ms = 0;
  // When the wire last moved, and the peer's count once it had stood still for half the stale time.
  private moved_at = 0;
  private heard_mark: number | null = null;
  // Samples stopped while the wire was empty and still: the estimate (nothing queued) holds until the
  // next one, which carries on from the last however long the pause.
  private paused = false;

  handed(at: number, bytes: number): void {
    if (this.last !== null) this.pending.push([at, bytes]);
  }

  /** Whether samples still come (or were paused on an empty wire): otherwise pacing falls back to the
   * channel's own buffer. */
  usable(now: number): boolean {
    return this.last !== null && (this.paused || now - this.last.at <= SAMPLES_STALE_MS);
  }

  /** The caller stops sampling until it hands something again. Only on a wire with nothing queued or
   * pending by `now`; whether it paused. */
  pause(now: number): boolean {
    if (this.last === null || this.pending.length > 0 || this.backlog(now) > 0) return false;
    this.queued = 0;
    this.paused = true;
    return true;
  }

  get isPaused(): boolean {
    return this.paused;
  }

  /** A read after the pause failed: the samples are as stale as their age says. */
  endPause(): void {
    this.paused = false;
  }

  /** When the last sample was taken. */
  get sampledAt(): number | null {
    return this.last?.at ?? null;
  }

  /** How long from `now` until the samples go stale, if no new one comes. */
  staleIn(now: number): number {
    if (this.paused) return SAMPLES_STALE_MS;
    return this.last === null ? 0 : Math.max(0, this.last.at + SAMPLES_STALE_MS - now);
  }

  /** A reading; `buffered` is the channel's bufferedAmount now. A sample seen before changes nothing. */
  reading(r: WireReading, buffered: number): void {
    const last = this.last;
    // Any answer ends a pause: a sample seen before leaves the estimate to go stale as usual.
    const resumed = this.paused;
    this.paused = false;
    if (last !== null && r.at <= last.at) return;
    if (last === null || (!resumed && r.at - last.at > SAMPLES_STALE_MS) || r.sent < last.sent) {
      // The first sample, or the first after the counters were gone: what was handed before is taken
      // as gone, so an error in the counting never builds up.
      this.restart(r);
      return;
    }
    const span = r.at - last.at;
    const carried = PAYLOAD_PER_WIRE_BYTE * (r.sent - last.sent);
    let handed = 0;
    let taken = 0;
    for (const [at, bytes] of this.pending) {
      if (at > r.at) break;
      handed += bytes;
      taken++;
    }
    this.pending.splice(0, taken);
    const before = this.queued;
    this.queued = Math.max(0, before + handed - carried);
    // The span of a pause says nothing of the wire's pace; the wire starts moving again from here.
    if (resumed) this.moved_at = r.at;
    else this.learnPace(r.at, span, carried, before);
    this.last = r;

    if (carried > 0) this.moved_at = r.at;
    const still = r.at - this.moved_at;
    if (still < STALE_BACKLOG_MS / 2) this.heard_mark = null;
    else this.heard_mark ??= r.heard;
    // A still wire with an empty channel while the peer still answers: the estimate is stale, and is
    // let go so the stream is never held back for good. A silent peer holds it until the wire moves.
    const heard_since = this.heard_mark !== null && r.heard !== this.heard_mark;
    if (this.queued === 0 || (still >= STALE_BACKLOG_MS && buffered === 0 && heard_since)) this.empty(r.at);
  }

  /** Bytes handed that the transport has not put on the wire by `now`, as far as known. */
  backlog(now: number): number {
    if (this.last === null) return 0;
    const pace = this.pace();
    const until = Math.min(now, this.last.at + CARRY_ON_MS);
    let q = this.queued;
    let t = this.last.at;
    for (const [at, bytes] of this.pending) {
      const to = Math.min(at, until);
      if (to > t) {
        q = Math.max(0, q - pace * (to - t));
        t = to;
      }
      q += bytes;
    }
    return Math.max(0, q - pace * Math.max(0, until - t));
  }

  /** The pace measured while the wire was busy (payload bytes per ms); null until one was. */
  get busyPace(): number | null {
    return this.measured;
  }

  /** The largest backlog that lets a frame's acknowledgement go: 64 KiB, or less on a slow wire. Only
   * the pace measured while the wire was busy counts here; a bound from below would shrink the limit
   * of a fast wire that simply had little to carry. */
  get limit(): number {
    if (this.measured === null) return MAX_BACKLOG;
    return Math.min(MAX_BACKLOG, Math.max(MIN_BACKLOG, this.measured * BACKLOG_WIRE_MS));
  }

  /** How long from `now` until the backlog is at most `bytes` at the pace carried on; null when only a
   * new sample can tell. */
  timeUntil(bytes: number, now: number): number | null {
    const left = this.backlog(now) - bytes;
    if (left <= 0) return 0;
    const pace = this.pace();
    if (this.last === null || pace <= 0) return null;
    const wait = left / pace;
    return now + wait <= this.last.at + CARRY_ON_MS ? wait : null;
  }

  private restart(r: WireReading): void {
    this.last = r;
    this.pending = [];
    this.floors = [];
    this.recent = null;
    this.empty(r.at);
  }

  private empty(at: number): void {
    this.queued = 0;
    this.moved_at = at;
    this.heard_mark = null;
  }

  // Each interval bounds the pace from below: what it carried over its whole time. (From the moment a
  // frame was handed would be tighter, but a transport bursts a window's worth into the network at
  // once, whatever the link's rate.) Only time in which the wire had bytes waiting throughout shows the
  // pace itself; an outage measures as a pace near zero.
  private learnPace(at: number, span: number, carried: number, before: number): void {
    if (carried > 0) this.floors.push([at, carried / span]);
    while (this.floors.length && at - this.floors[0][0] > PACE_MEMORY_MS) this.floors.shift();
    const throughout = before > 0 && this.queued > 0;
    this.recent = throughout ? carried / span : null;
    if (!throughout) return;
    this.busy_bytes += carried;
    this.busy_ms += span;
    if (this.busy_ms < RATE_WINDOW_MS) return;
    const sample = this.busy_bytes / this.busy_ms;
    this.measured = this.measured === null ? sample : (this.measured + sample) / 2;
    this.busy_bytes = this.busy_ms = 0;
  }

  private floor(): number | null {
    return this.floors.length ? Math.max(...this.floors.map(([, p]) => p)) : null;
  }

  // The pace the backlog is carried on at: the least of what is known, and nothing when the wire had
  // bytes to carry throughout the last interval and moved none of them.
  private pace(): number {
    const known = [this.floor(), this.recent, this.measured].filter((p): p is number => p !== null);
    return known.length ? Math.min(...known) : 0;
  }
}
