// Paints the overlay incrementally, so that a pen event costs the points it brings and not the whole
// picture (200 strokes of 4000 points take many seconds to stroke again). Two layers under the board:
//
//   lower  the older strokes, S[0..j), kept as painted; repainted only when one of them changes out of
//          order (undo past the newest, the oldest dropped at the limit, points added to an old stroke),
//          and then into a second canvas, shown once it is complete
//   upper  the newest strokes, S[j..n), usually the one being drawn; new points are added as a piece,
//          an undo of the newest clears it
//
// The board is composed each frame: lower, upper, then the laser. Work beyond what fits in a frame's
// budget goes on in the next frame, so no frame is long however large the picture. The budget counts
// estimated raster work, not the clock: a canvas records paths at once and rasterises them later, when the
// layer is drawn onto the board, so the time of the calls says nothing of their cost. Pieces of a stroke
// meet in the stroke's own round joins, so the picture is the one render_overlay paints at once, up to the
// anti-aliasing of the few pixels where two pieces meet.
import type { OverlayState, Stroke } from "./pen";
import { drawLaser, drawPiece, setLineStyle, widthScale, type OverlayContext } from "./render";

export interface LayerCanvas {
  width: number;
  height: number;
  getContext(kind: "2d"): OverlayContext | null;
}

export interface PainterEnv {
  /** a new transparent canvas of this size, for a layer */
  createLayer(width: number, height: number): LayerCanvas;
}

/** Points stroked as one path while catching up: short paths are quicker to stroke than long ones. */
export const PIECE_POINTS = 64;
/** What a segment costs beyond the pixels it covers (building and stroking the path), in pixels' worth. */
export const SEGMENT_WORK = 5000;
/** A segment costs about as if it were this much wider: rasterising walks every row it crosses. */
export const ROW_WORK = 24;
/** The raster work of one frame: about 7 ms in Chromium's software canvas here (bench/overlay). */
export const FRAME_WORK = 12_000_000;

/** Estimated raster work of stroking points from..to-1 (joined to the one before), in pixels' worth. */
export function pieceWork(stroke: Stroke, from: number, to: number, width: number, height: number): number {
  const w = Math.max(1, stroke.width * widthScale(height));
  const pts = stroke.points;
  if (pts.length === 1) return 2 * w * (2 * w + ROW_WORK) + SEGMENT_WORK;
  let work = 0;
  for (let i = Math.max(1, from); i < to; i++) {
    const len = Math.hypot((pts[i].x - pts[i - 1].x) * width, (pts[i].y - pts[i - 1].y) * height);
    work += (len + w) * (w + ROW_WORK) + SEGMENT_WORK;
  }
  return work;
}

interface Budget {
  left: number;
}

/** What a layer holds: each stroke with the number of its points painted, in list order. */
interface Painted {
  stroke: Stroke;
  count: number;
}

class Layer {
  readonly ctx: OverlayContext;
  painted: Painted[] = [];

  constructor(readonly canvas: LayerCanvas) {
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("overlay: no 2D context for a layer");
    this.ctx = ctx;
    setLineStyle(ctx);
  }

  clear(): void {
    this.ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    this.painted = [];
  }

  /** Whether painting on goes toward `target`: the same strokes, and only the last one still growing. */
  continues(target: readonly Stroke[]): boolean {
    const p = this.painted;
    if (p.length > target.length) return false;
    for (let i = 0; i < p.length; i++) {
      const { stroke, count } = p[i];
      const length = target[i].points.length;
      if (stroke !== target[i] || count > length) return false;
      // Points added under a later stroke, or a dot that became a line, need the layer painted anew.
      if (count < length && (i < p.length - 1 || count === 1)) return false;
    }
    return true;
  }

  complete(target: readonly Stroke[]): boolean {
    return this.painted.length === target.length && this.painted.every((p, i) => p.count === target[i].points.length);
  }

  /** Paints on toward `target` until it is complete or the budget is spent, at least one piece;
   *  takes what it spends from the budget. */
  paintOn(target: readonly Stroke[], budget: Budget): void {
    const { width, height } = this.canvas;
    let painted = false;
    for (let i = Math.max(0, this.painted.length - 1); i < target.length; i++) {
      const stroke = target[i];
      const entry = this.painted[i] ?? (this.painted[i] = { stroke, count: 0 });
      const length = stroke.points.length;
      while (entry.count < length) {
        if (painted && budget.left <= 0) return;
        const to = Math.min(length, entry.count + PIECE_POINTS);
        drawPiece(this.ctx, stroke, entry.count, to, width, height);
        budget.left -= pieceWork(stroke, entry.count, to, width, height);
        entry.count = to;
        painted = true;
      }
    }
  }
}

export class OverlayPainter {
  private lower: Layer;
  private upper: Layer;
  /** the lower layer being painted anew while the old one stays in sight */
  private next: Layer | null = null;
  /** A canvas records what is drawn and rasterises it only when it is shown or copied: a layer painted out
   *  of sight is copied here, a pixel each frame, so that its work falls in the frame that did it. */
  private readonly probe: Layer;

  constructor(
    private readonly board: LayerCanvas,
    private readonly boardCtx: OverlayContext,
    private readonly env: PainterEnv,
  ) {
    this.lower = this.layer();
    this.upper = this.layer();
    this.probe = new Layer(this.env.createLayer(1, 1));
  }

  /** The board changed size: every layer starts empty at the new size. */
  resize(): void {
    this.lower = this.layer();
    this.upper = this.layer();
    this.next = null;
  }

  /** One frame: brings the layers toward the state within the budget, then composes the board.
   *  Answers whether work is left for another frame. */
  paint(state: OverlayState): boolean {
    const strokes = state.strokes;
    const budget: Budget = { left: FRAME_WORK };

    let j = this.upperStart(strokes);
    // The newest stroke has moved on: copy the finished ones below at once when the lower layer is up to date.
    if (j + this.upper.painted.length < strokes.length && this.upper.painted.length > 0 && !this.next) {
      const below = strokes.slice(0, j);
      const finished = this.upper.complete(strokes.slice(j, j + this.upper.painted.length));
      if (finished && this.lower.continues(below) && this.lower.complete(below)) {
        this.lower.ctx.drawImage(this.upper.canvas as CanvasImageSource, 0, 0);
        this.lower.painted.push(...this.upper.painted);
        j += this.upper.painted.length;
        this.upper.clear();
      }
    }

    this.upper.paintOn(strokes.slice(j), budget);
    this.paintLower(strokes.slice(0, j), budget);
    this.compose(state);
    return !this.upper.complete(strokes.slice(j)) || this.next !== null || !this.lower.complete(strokes.slice(0, j));
  }

  /** Where the upper layer's strokes start; an upper layer that cannot go on is cleared. */
  private upperStart(strokes: readonly Stroke[]): number {
    const first = this.upper.painted[0]?.stroke;
    const j = first ? strokes.indexOf(first) : -1;
    if (j >= 0 && this.upper.continues(strokes.slice(j))) return j;
    if (this.upper.painted.length) this.upper.clear();
    // The newest alone, or nothing when the lower layer holds it already; the rest belongs below.
    const held = this.lower.painted.length;
    const newest = Math.max(0, strokes.length - 1);
    if (!this.next && held <= strokes.length && this.lower.continues(strokes.slice(0, held))) return Math.max(held, newest);
    return newest;
  }

  private paintLower(target: readonly Stroke[], budget: Budget): void {
    if (!this.next && this.lower.continues(target)) {
      this.lower.paintOn(target, budget);
      return;
    }
    if (target.length === 0) {
      this.lower.clear();
      this.next = null;
      return;
    }
    if (!this.next || !this.next.continues(target)) {
      this.next = this.next ?? this.layer();
      this.next.clear();
    }
    this.next.paintOn(target, budget);
    this.probe.ctx.clearRect(0, 0, 1, 1);
    this.probe.ctx.drawImage(this.next.canvas as CanvasImageSource, 0, 0, 1, 1, 0, 0, 1, 1);
    if (this.next.complete(target)) {
      this.lower = this.next;
      this.next = null;
    }
  }

  private compose(state: OverlayState): void {
    const { width, height } = this.board;
    const ctx = this.boardCtx;
    ctx.clearRect(0, 0, width, height);
    if (this.lower.painted.length || this.next) ctx.drawImage(this.lower.canvas as CanvasImageSource, 0, 0);
    if (this.upper.painted.length) ctx.drawImage(this.upper.canvas as CanvasImageSource, 0, 0);
    if (state.laser) drawLaser(ctx, state.laser, width, height);
  }

  private layer(): Layer {
    return new Layer(this.env.createLayer(this.board.width, this.board.height));
  }
}
