// Drawing state of the overlay, fed by the supporter's pen events. Anything malformed changes nothing.

export const MAX_POINTS_PER_STROKE = 4000;
export const MAX_STROKES = 200;
export const MAX_POINTS_PER_EVENT = 512;
export const MAX_ID_UNITS = 64;
export const MIN_WIDTH = 1;
export const MAX_WIDTH = 24;

export interface Point {
  x: number;
  y: number;
}

export interface Stroke {
  id: string;
  color: string;
  width: number;
  points: Point[];
}

export interface LaserPoint {
  x: number;
  y: number;
  color: string;
}

export interface OverlayState {
  strokes: Stroke[];
  laser: LaserPoint | null;
}

export function createOverlayState(): OverlayState {
  return { strokes: [], laser: null };
}

const COLOUR = /^#[0-9a-fA-F]{6}$/;

export function isColour(v: unknown): v is string {
  return typeof v === "string" && COLOUR.test(v);
}

const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The first 512 points, clamped to 0..1; null when any of those is not a point. */
export function normalise_points(points: unknown): Point[] | null {
  if (!Array.isArray(points) || points.length === 0) return null;
  const n = Math.min(points.length, MAX_POINTS_PER_EVENT);
  const out: Point[] = new Array(n);
  for (let i = 0; i < n; i++) {
    const p = points[i] as unknown;
    if (p === null || typeof p !== "object") return null;
    const { x, y } = p as { x?: unknown; y?: unknown };
    if (!isFiniteNumber(x) || !isFiniteNumber(y)) return null;
    out[i] = { x: clamp(x, 0, 1), y: clamp(y, 0, 1) };
  }
  return out;
}

/** Applies one event; answers whether the picture changed and needs a redraw. */
export function apply_pen_event(state: OverlayState, payload: unknown): boolean {
  if (payload === null || typeof payload !== "object") return false;
  const ev = payload as Record<string, unknown>;
  switch (ev.kind) {
    case "clear":
      state.strokes.length = 0;
      state.laser = null;
      return true;
    case "undo":
      state.strokes.pop();
      return true;
    case "laser_hide":
      state.laser = null;
      return true;
    case "laser":
      return applyLaser(state, ev);
    case "stroke":
      return applyStroke(state, ev);
    default:
      return false;
  }
}

function applyLaser(state: OverlayState, ev: Record<string, unknown>): boolean {
  const { x, y, color } = ev;
  if (!isColour(color)) return false;
  if (!isFiniteNumber(x) || !isFiniteNumber(y)) return false;
  if (x < 0 || x > 1 || y < 0 || y > 1) return false;
  state.laser = { x, y, color };
  return true;
}

function applyStroke(state: OverlayState, ev: Record<string, unknown>): boolean {
  const id = typeof ev.id === "string" ? ev.id.slice(0, MAX_ID_UNITS) : "";
  if (!id || !isColour(ev.color) || !isFiniteNumber(ev.width)) return false;
  const points = normalise_points(ev.points);
  if (!points) return false;
  const existing = state.strokes.find((s) => s.id === id);
  if (existing) {
    const room = MAX_POINTS_PER_STROKE - existing.points.length;
    if (room > 0) existing.points.push(...points.slice(0, room));
  } else {
    if (state.strokes.length >= MAX_STROKES) state.strokes.shift();
    state.strokes.push({ id, color: ev.color, width: clamp(ev.width, MIN_WIDTH, MAX_WIDTH), points });
  }
  return true;
}
