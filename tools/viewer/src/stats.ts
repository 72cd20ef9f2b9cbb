// Rolling stream figures: frames per second, kbit/s over the last second,
// and the latency from a message's arrival to its paint.

export const WINDOW_MS = 1000;
/** The agent fills each message of a frame up to this size before it starts the next one. */
export const MESSAGE_LIMIT = 98_304;
const TILE_RECORD_HEADER = 12;
const LATENCY_SAMPLES = 60;

/** What the frame counter reads of a message. */
export interface MessageShape {
  bytes: number;
  key: boolean;
  width: number;
  height: number;
  tiles: ReadonlyArray<{ x: number; y: number; w: number; h: number; jpeg: { length: number } }>;
}

type Rect = { x: number; y: number; w: number; h: number };
const overlaps = (a: Rect, b: Rect) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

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
  // The frame the last message belonged to: its key flag and size, the last message's bytes, its tiles.
  private frame: { key: boolean; width: number; height: number; lastBytes: number; tiles: Rect[] } | null = null;
  messages = 0;
  frames = 0;
  bytes = 0;

  /**
   * Records an arriving message; answers whether it starts a new frame. However far apart they arrive,
   * a message belongs to the frame before it only if that frame's last message was full (the agent
   * starts another message of a frame only when the next tile would not fit), it has the same key flag
   * and size, and none of its tiles overlaps one of that frame's (the tiles of a frame never overlap).
   */
  arrived(at: number, m: MessageShape): boolean {
    this.arrivals.push({ at, bytes: m.bytes });
    this.bytes += m.bytes;
    const f = this.frame;
    const first = m.tiles[0];
    const continues = f !== null && first !== undefined && f.key === m.key && f.width === m.width && f.height === m.height &&
      f.lastBytes + TILE_RECORD_HEADER + first.jpeg.length > MESSAGE_LIMIT && !m.tiles.some((t) => f.tiles.some((r) => overlaps(r, t)));
    const rects = m.tiles.map(({ x, y, w, h }) => ({ x, y, w, h }));
    if (continues) {
      f.lastBytes = m.bytes;
      f.tiles.push(...rects);
    } else this.frame = { key: m.key, width: m.width, height: m.height, lastBytes: m.bytes, tiles: rects };
    const newFrame = !continues;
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
