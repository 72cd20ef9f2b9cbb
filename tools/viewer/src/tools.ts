// Pen and laser events for the "tools" channel, and the local copy of the
// drawing so the supporter sees what the customer's overlay shows.
import type { Point } from "./input.js";

export type PenEvent =
  | { kind: "stroke"; id: string; color: string; width: number; points: Point[] }
  | { kind: "laser"; x: number; y: number; color: string }
  | { kind: "laser_hide" }
  | { kind: "undo" }
  | { kind: "clear" };

export const MAX_POINTS_PER_EVENT = 512;
export const MAX_POINTS_PER_STROKE = 4000;
export const MAX_STROKES = 200;
export const MIN_WIDTH = 1;
export const MAX_WIDTH = 24;

export const isColor = (c: string) => /^#[0-9a-fA-F]{6}$/.test(c);

export function strokeId(now: number, random: () => number = Math.random): string {
  return "s" + now.toString(36) + Math.floor(random() * 36 ** 6).toString(36);
}

export function clampWidth(w: number): number {
  return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, Number.isFinite(w) ? w : MIN_WIDTH));
}

/**
 * Collects the points of one stroke while it is drawn and hands them out in
 * batches, so a stroke travels as one "stroke" event per batch with the same id.
 */
export class StrokeBuilder {
  private pending: Point[] = [];
  private total = 0;

  constructor(readonly id: string, readonly color: string, readonly width: number) {}

  add(p: Point): void {
    if (this.total >= MAX_POINTS_PER_STROKE) return;
    this.pending.push(p);
    this.total++;
  }

  get hasPending(): boolean {
    return this.pending.length > 0;
  }

  /** The next event to send, or null when no new points were added. */
  take(): PenEvent | null {
    if (!this.pending.length) return null;
    const points = this.pending.splice(0, MAX_POINTS_PER_EVENT);
    return { kind: "stroke", id: this.id, color: this.color, width: this.width, points };
  }
}

export const laser = (p: Point, color: string): PenEvent => ({ kind: "laser", x: p.x, y: p.y, color });

interface Stroke {
  id: string;
  color: string;
  width: number;
  points: Point[];
}

/** The drawing as the overlay keeps it: strokes in creation order and a laser dot. */
export class Annotations {
  strokes: Stroke[] = [];
  laser: { x: number; y: number; color: string } | null = null;

  apply(ev: PenEvent): void {
    switch (ev.kind) {
      case "clear":
        this.strokes = [];
        this.laser = null;
        return;
      case "undo":
        this.strokes.pop();
        return;
      case "laser_hide":
        this.laser = null;
        return;
      case "laser":
        this.laser = { x: ev.x, y: ev.y, color: ev.color };
        return;
      case "stroke": {
        const s = this.strokes.find((t) => t.id === ev.id);
        if (s) {
          s.points.push(...ev.points.slice(0, MAX_POINTS_PER_STROKE - s.points.length));
          return;
        }
        if (this.strokes.length >= MAX_STROKES) this.strokes.shift();
        this.strokes.push({ id: ev.id, color: ev.color, width: clampWidth(ev.width), points: ev.points.slice(0, MAX_POINTS_PER_EVENT) });
      }
    }
  }

  /** Draws like the overlay: widths are for a 1080-pixel-high surface. */
  render(ctx: CanvasRenderingContext2D, w: number, h: number): void {
    ctx.clearRect(0, 0, w, h);
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    const s = h / 1080;
    for (const st of this.strokes) {
      if (!st.points.length) continue;
      ctx.strokeStyle = st.color;
      ctx.fillStyle = st.color;
      ctx.lineWidth = Math.max(1, st.width * s);
      ctx.beginPath();
      ctx.moveTo(st.points[0].x * w, st.points[0].y * h);
      for (const p of st.points.slice(1)) ctx.lineTo(p.x * w, p.y * h);
      if (st.points.length === 1) {
        ctx.arc(st.points[0].x * w, st.points[0].y * h, Math.max(1, (st.width * s) / 2), 0, Math.PI * 2);
        ctx.fill();
      }
      ctx.stroke();
    }
    if (this.laser) {
      const r = Math.max(6, 14 * s);
      const cx = this.laser.x * w;
      const cy = this.laser.y * h;
      const g = ctx.createRadialGradient(cx, cy, 0, cx, cy, 2.2 * r);
      g.addColorStop(0, this.laser.color);
      g.addColorStop(0.35, this.laser.color + "99");
      g.addColorStop(1, this.laser.color + "00");
      ctx.fillStyle = g;
      ctx.beginPath();
      ctx.arc(cx, cy, 2.2 * r, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = this.laser.color;
      ctx.beginPath();
      ctx.arc(cx, cy, 0.45 * r, 0, Math.PI * 2);
      ctx.fill();
    }
  }
}
