// The overlay's two ways of painting side by side, in a real browser: the layered painter the page uses
// and render_overlay, which repaints everything at once. Used by the drawing test (tests/chromium is its
// suite) and by bench/overlay.
import { OverlayPainter } from "../overlay/painter";
import { pageLayers } from "../overlay/page";
import { apply_pen_event, createOverlayState, MAX_POINTS_PER_EVENT, type OverlayState } from "../overlay/pen";
import { render_overlay, type OverlayContext } from "../overlay/render";

function canvas(width: number, height: number): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = width;
  c.height = height;
  return c;
}

const context = (c: HTMLCanvasElement) => c.getContext("2d") as unknown as OverlayContext & CanvasRenderingContext2D;
/** Reading a pixel back makes the canvas rasterise what it has recorded. */
const rasterise = (c: HTMLCanvasElement) => context(c).getImageData(0, 0, 1, 1);

let state: OverlayState = createOverlayState();
let board = canvas(1, 1);
let reference = canvas(1, 1);
let painter = new OverlayPainter(board, context(board), pageLayers(document));

/** A stroke of `count` points zig-zagging across the whole canvas, as events of at most 512 points. */
function zigzag(id: string, count: number, width: number, color = "#ef4444", offset = 0): unknown[] {
  const events = [];
  for (let from = 0; from < count; from += MAX_POINTS_PER_EVENT) {
    const points = [];
    for (let i = from; i < Math.min(count, from + MAX_POINTS_PER_EVENT); i++)
      points.push({ x: i / Math.max(1, count - 1), y: i % 2 ? 0.95 - offset : 0.05 + offset });
    events.push({ kind: "stroke", id, color, width, points });
  }
  return events;
}

const lab = {
  zigzag,
  start(width: number, height: number) {
    state = createOverlayState();
    board = canvas(width, height);
    reference = canvas(width, height);
    painter = new OverlayPainter(board, context(board), pageLayers(document));
  },
  apply(events: unknown[]) {
    for (const e of events) apply_pen_event(state, e);
  },
  applyZigzag(id: string, count: number, width: number, color?: string, offset?: number) {
    lab.apply(zigzag(id, count, width, color, offset));
  },
  /** Frames as the page paints them until nothing is left: how many, the first, the longest (and which),
   *  the 95th percentile and all of them together (ms, raster included). */
  settle(limit = 100_000) {
    const times: number[] = [];
    let more = true;
    while (more && times.length < limit) {
      const t = performance.now();
      more = painter.paint(state);
      rasterise(board);
      times.push(performance.now() - t);
    }
    const sorted = [...times].sort((a, b) => a - b);
    return {
      frames: times.length,
      first: times[0],
      longest: sorted[sorted.length - 1],
      /** which frame was the longest, from 0 */
      longestAt: times.indexOf(sorted[sorted.length - 1]),
      p95: sorted[Math.floor(sorted.length * 0.95)],
      total: times.reduce((a, b) => a + b, 0),
    };
  },
  /** One event as the page takes it: applied, then painted frame by frame. */
  event(e: unknown) {
    apply_pen_event(state, e);
    return lab.settle();
  },
  /** The same picture repainted at once (ms, raster included). */
  repaint() {
    const t = performance.now();
    render_overlay(context(reference), state, reference.width, reference.height);
    rasterise(reference);
    return performance.now() - t;
  },
  /** How the board differs from the repainted reference. Inside: pixels whose eight neighbours in the
   *  reference are the same as they are (away from every edge); those must match exactly. At edges:
   *  how many differ and by how much at most, in premultiplied channels (a pixel's colour weighs what it
   *  covers), where pieces of a stroke meet and their anti-aliasing adds up. */
  compare() {
    const { width, height } = board;
    const a = context(board).getImageData(0, 0, width, height).data;
    const b = new Uint32Array(context(reference).getImageData(0, 0, width, height).data.buffer);
    const b8 = new Uint8Array(b.buffer);
    let painted = 0, inside = 0, insideDiffer = 0, edgeDiffer = 0, largest = 0;
    for (let y = 0; y < height; y++)
      for (let x = 0; x < width; x++) {
        const p = y * width + x, i = p * 4;
        if (b8[i + 3] > 0) painted++;
        let flat = x > 0 && y > 0 && x < width - 1 && y < height - 1;
        for (let dy = -1; flat && dy <= 1; dy++)
          for (let dx = -1; flat && dx <= 1; dx++) flat = b[p + dy * width + dx] === b[p];
        let d = Math.abs(a[i + 3] - b8[i + 3]);
        for (let c = 0; c < 3; c++) d = Math.max(d, Math.abs(a[i + c] * a[i + 3] - b8[i + c] * b8[i + 3]) / 255);
        if (flat) {
          inside++;
          if (d >= 1.5) insideDiffer++;
        } else if (d >= 1.5) {
          edgeDiffer++;
          largest = Math.max(largest, Math.round(d));
        }
      }
    return { painted, inside, insideDiffer, edgeDiffer, largest };
  },
  strokes: () => state.strokes.map((s) => s.points.length),
};

(window as unknown as { lab: typeof lab }).lab = lab;
