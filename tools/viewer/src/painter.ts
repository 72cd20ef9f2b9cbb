// Paints frame messages onto the screen canvas. Tiles of a message are
// decoded in parallel, but messages are painted strictly in arrival order.
import { FrameFormatError, parseFrameMessage, type FrameMessage } from "./frame.js";

export interface PaintRecord {
  seq: number;
  key: boolean;
  width: number;
  height: number;
  tiles: [number, number, number, number][];
  bytes: number;
  newFrame: boolean;
  arrivedAt: number;
  paintedAt: number;
}

export interface PainterHooks {
  /** Called on arrival with the parsed message; answers whether it starts a new frame. */
  arrived(msg: FrameMessage, at: number): boolean;
  painted(rec: PaintRecord): void;
  sized(width: number, height: number): void;
  failed(kind: "parse" | "decode", why: string): void;
}

export class Painter {
  private chain: Promise<void> = Promise.resolve();
  private seq = 0;
  private readonly ctx: CanvasRenderingContext2D;
  private generation = 0;

  constructor(private readonly canvas: HTMLCanvasElement, private readonly hooks: PainterHooks) {
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("no 2D canvas");
    this.ctx = ctx;
  }

  /** Takes one message as it came off the channel. Never throws. */
  push(data: ArrayBuffer | ArrayBufferView, arrivedAt = Date.now()): void {
    let msg: FrameMessage;
    try {
      msg = parseFrameMessage(data);
    } catch (err) {
      this.hooks.failed("parse", err instanceof FrameFormatError ? err.message : String(err));
      return;
    }
    const newFrame = this.hooks.arrived(msg, arrivedAt);
    const seq = ++this.seq;
    const generation = this.generation;
    // Decoding starts at once; slice() gives the Blob part a buffer of its own.
    const decoded = msg.tiles.map((t) =>
      createImageBitmap(new Blob([t.jpeg.slice()], { type: "image/jpeg" })).then(
        (bmp) => ({ t, bmp }),
        (err: unknown) => ({ t, err }),
      ),
    );
    this.chain = this.chain.then(async () => {
      const results = await Promise.all(decoded);
      if (generation !== this.generation) {
        for (const r of results) if ("bmp" in r) r.bmp.close();
        return;
      }
      if (this.canvas.width !== msg.width || this.canvas.height !== msg.height) {
        this.canvas.width = msg.width;
        this.canvas.height = msg.height;
        this.ctx.fillStyle = "#000";
        this.ctx.fillRect(0, 0, msg.width, msg.height);
        this.hooks.sized(msg.width, msg.height);
      }
      for (const r of results) {
        if ("bmp" in r) {
          this.ctx.drawImage(r.bmp, r.t.x, r.t.y, r.t.w, r.t.h);
          r.bmp.close();
        } else {
          this.hooks.failed("decode", `tile at ${r.t.x},${r.t.y}: ${String(r.err)}`);
        }
      }
      this.hooks.painted({
        seq, key: msg.key, width: msg.width, height: msg.height,
        tiles: msg.tiles.map((t) => [t.x, t.y, t.w, t.h]),
        bytes: msg.bytes, newFrame, arrivedAt, paintedAt: Date.now(),
      });
    });
  }

  /** Forgets queued work (a new session starts from its own key frame). */
  reset(): void {
    this.generation++;
  }

  /** Resolves once everything pushed so far is painted. */
  idle(): Promise<void> {
    return this.chain;
  }
}
