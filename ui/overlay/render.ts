// Repaints the whole overlay from its state. Widths are given for a 1080-pixel-high canvas.
import type { OverlayState } from "./pen";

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
>;

const FULL_TURN = Math.PI * 2;

export function render_overlay(ctx: OverlayContext, state: OverlayState, width: number, height: number): void {
  const s = height / 1080;
  ctx.clearRect(0, 0, width, height);
  ctx.lineCap = "round";
  ctx.lineJoin = "round";

  for (const stroke of state.strokes) {
    const pts = stroke.points;
    if (pts.length === 0) continue;
    ctx.strokeStyle = stroke.color;
    ctx.fillStyle = stroke.color;
    ctx.lineWidth = Math.max(1, stroke.width * s);
    ctx.beginPath();
    ctx.moveTo(pts[0].x * width, pts[0].y * height);
    for (let i = 1; i < pts.length; i++) ctx.lineTo(pts[i].x * width, pts[i].y * height);
    if (pts.length === 1) {
      ctx.arc(pts[0].x * width, pts[0].y * height, Math.max(1, (stroke.width * s) / 2), 0, FULL_TURN);
      ctx.fill();
    }
    ctx.stroke();
  }

  const laser = state.laser;
  if (laser) {
    const cx = laser.x * width;
    const cy = laser.y * height;
    const r = Math.max(6, 14 * s);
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
}
