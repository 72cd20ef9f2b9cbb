// Rolling stream figures: frames per second, kbit/s over the last second,
// and the latency from a message's arrival to its paint.

export const WINDOW_MS = 1000;
/** Messages of one frame arrive back to back; a longer gap starts a new frame. */
export const FRAME_GAP_MS = 20;
const LATENCY_SAMPLES = 60;

export interface StatsSnapshot {
  fps: number;
  kbps: number;
  latencyMs: number | null;
  latencyMedianMs: number | null;
  intervalMs: number | null;
  messages: number;
  frames: number;
  bytes: number;
}

export class StreamStats {
  private arrivals: { at: number; bytes: number }[] = [];
  private frameTimes: number[] = [];
  private latencies: number[] = [];
  private lastFrameAt: number | null = null;
  private lastInterval: number | null = null;
  private prev: { at: number; key: boolean; width: number; height: number } | null = null;
  messages = 0;
  frames = 0;
  bytes = 0;

  /** Records an arriving message; answers whether it starts a new frame. */
  arrived(at: number, bytes: number, key: boolean, width: number, height: number): boolean {
    this.arrivals.push({ at, bytes });
    this.bytes += bytes;
    const p = this.prev;
    const newFrame = !p || at - p.at > FRAME_GAP_MS || p.key !== key || p.width !== width || p.height !== height;
    this.prev = { at, key, width, height };
    if (newFrame) {
      this.frames++;
      this.frameTimes.push(at);
      if (this.lastFrameAt !== null) this.lastInterval = at - this.lastFrameAt;
      this.lastFrameAt = at;
    }
    return newFrame;
  }

  painted(arrivedAt: number, paintedAt: number): void {
    this.messages++;
    this.latencies.push(paintedAt - arrivedAt);
    if (this.latencies.length > LATENCY_SAMPLES) this.latencies.shift();
  }

  snapshot(now: number): StatsSnapshot {
    const since = now - WINDOW_MS;
    this.arrivals = this.arrivals.filter((a) => a.at > since);
    this.frameTimes = this.frameTimes.filter((t) => t > since);
    const windowBytes = this.arrivals.reduce((n, a) => n + a.bytes, 0);
    const sorted = [...this.latencies].sort((a, b) => a - b);
    return {
      fps: this.frameTimes.length,
      kbps: Math.round((windowBytes * 8) / WINDOW_MS),
      latencyMs: this.latencies.length ? this.latencies[this.latencies.length - 1] : null,
      latencyMedianMs: sorted.length ? sorted[Math.floor(sorted.length / 2)] : null,
      intervalMs: this.lastInterval,
      messages: this.messages,
      frames: this.frames,
      bytes: this.bytes,
    };
  }
}
