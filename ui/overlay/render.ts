// How a stroke and the laser are painted; and the whole overlay repainted at once from its state, which the
// layered painter (./painter.ts) must match. Widths are given for a 1080-pixel-high canvas.
import type { LaserPoint, OverlayState, Stroke } from "./pen";

/** The part of CanvasRenderingContext2D the overlay draws with. */
export type OverlayContext = Pick<
  CanvasRenderingContext2D,
  | "clearRect"
  | "beginPath"
  | "moveTo"
  | "lineTo"
  | "arc"
  | "fill"
  | "stroke"
  | "createRadialGradient"
  | "lineCap"
  | "lineJoin"
  | "lineWidth"
  | "strokeStyle"
  | "fillStyle"
  | "drawImage"
>;

const FULL_TURN = Math.PI * 2;

/** The scale of widths on a canvas this many device pixels high. */
export const widthScale = (height: number) => height / 1080;

/**
 * Points from..to-1 of a stroke as one path, joined to the point before `from` so that pieces drawn one
 * after another meet in the stroke's round join. A stroke of exactly one point is a dot.
 */
export function drawPiece(ctx: OverlayContext, stroke: Stroke, from: number, to: number, width: number, height: number): void {
  const pts = stroke.points;
  const s = widthScale(height);
  ctx.strokeStyle = stroke.color;
  ctx.fillStyle = stroke.color;
  ctx.lineWidth = Math.max(1, stroke.width * s);
  ctx.beginPath();
  const start = from === 0 ? 0 : from - 1;
  ctx.moveTo(pts[start].x * width, pts[start].y * height);
  for (let i = start + 1; i < to; i++) ctx.lineTo(pts[i].x * width, pts[i].y * height);
  if (pts.length === 1) {
    ctx.arc(pts[0].x * width, pts[0].y * height, Math.max(1, (stroke.width * s) / 2), 0, FULL_TURN);
    ctx.fill();
  }
  ctx.stroke();
}

export function drawLaser(ctx: OverlayContext, laser: LaserPoint, width: number, height: number): void {
  const cx = laser.x * width;
  const cy = laser.y * height;
  const r = Math.max(6, 14 * widthScale(height));
  const glow = ctx.createRadialGradient(cx, cy, 0, cx, cy, 2.2 * r);
  glow.addColorStop(0, laser.color);
  glow.addColorStop(0.35, laser.color + "99");
  glow.addColorStop(1, laser.color + "00");
  ctx.fillStyle = glow;
  ctx.beginPath();
  ctx.arc(cx, cy, 2.2 * r, 0, FULL_TURN);
  ctx.fill();
  ctx.fillStyle = laser.color;
  ctx.beginPath();
  ctx.arc(cx, cy, 0.45 * r, 0, FULL_TURN);
  ctx.fill();
}

export function setLineStyle(ctx: OverlayContext): void {
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
}

/** Every stroke in list order, then the laser above them: the picture the overlay must show. */
export function render_overlay(ctx: OverlayContext, state: OverlayState, width: number, height: number): void {
  ctx.clearRect(0, 0, width, height);
  setLineStyle(ctx);
  for (const stroke of state.strokes) {
    if (stroke.points.length > 0) drawPiece(ctx, stroke, 0, stroke.points.length, width, height);
  }
  if (state.laser) drawLaser(ctx, state.laser, width, height);
}
