import { describe, expect, it } from "vitest";
import { FRAME_WORK, OverlayPainter, pieceWork, PIECE_POINTS } from "./painter";
import { apply_pen_event, createOverlayState, MAX_STROKES } from "./pen";
import { recordingContext, recordingLayers } from "./tests/recording-context";

const W = 1920, H = 1080;

/** A painter over recording layers; frame() paints one frame and says what it cost. */
function setup() {
  const board = recordingContext();
  const layers = recordingLayers();
  const canvas = { width: W, height: H, getContext: () => board.ctx };
  const painter = new OverlayPainter(canvas, board.ctx, layers.env);
  const state = createOverlayState();
  const allOps = () => layers.layers.flatMap((l) => l.rec.ops);
  const frame = () => {
    const before = layers.layers.map((l) => l.rec.ops.length);
    const boardBefore = board.ops.length;
    const more = painter.paint(state);
    const painted = layers.layers.flatMap((l, i) => l.rec.ops.slice(before[i] ?? 0));
    return {
      more,
      lineTos: painted.filter((o) => o.op === "lineTo").length,
      strokes: painted.filter((o) => o.op === "stroke").length,
      copies: painted.filter((o) => o.op === "drawImage").length,
      board: board.ops.slice(boardBefore),
    };
  };
  const settle = () => {
    let frames = 0;
    while (frame().more) frames++;
    return frames + 1;
  };
  const pen = (e: unknown) => apply_pen_event(state, e);
  const line = (id: string, n: number, from = 0, color = "#ff0000", width = 6) => {
    const points = Array.from({ length: n }, (_, i) => ({ x: ((from + i) % 1000) / 1000, y: 0.1 + 0.8 * ((from + i) % 2) }));
    pen({ kind: "stroke", id, color, width, points });
  };
  return { painter, state, layers, board, frame, settle, pen, line, allOps };
}

describe("the layered painter", () => {
  it("paints for one event at the limits only the points it brought", () => {
    const t = setup();
    for (let k = 0; k < MAX_STROKES - 1; k++) t.line(`s${k}`, 50);
    t.settle();
    for (let from = 0; from < 3488; from += 512) t.line("newest", Math.min(512, 3488 - from), from);
    t.settle();
    t.line("newest", 512, 3488);
    let lineTos = 0, strokes = 0, f;
    do {
      f = t.frame();
      lineTos += f.lineTos;
      strokes += f.strokes;
      expect(f.board.map((o) => o.op)).toEqual(["clearRect", "drawImage", "drawImage"]);
    } while (f.more);
    expect([lineTos, strokes]).toEqual([512, 512 / PIECE_POINTS]);
    // The laser, too, costs no stroke: the layers are composed again with the dot above them.
    t.pen({ kind: "laser", x: 0.5, y: 0.5, color: "#3b82f6" });
    expect(t.frame()).toMatchObject({ lineTos: 0, strokes: 0 });
  });

  it("moves a finished stroke below by a copy when the next one starts, and undoes the newest by clearing", () => {
    const t = setup();
    t.line("a", 300);
    t.settle();
    t.line("b", 2);
    expect(t.frame()).toMatchObject({ copies: 1, lineTos: 1 });
    t.pen({ kind: "undo" });
    expect(t.frame()).toMatchObject({ copies: 0, lineTos: 0, more: false });
  });

  it("paints the strokes below anew across frames within the budget, the old picture in sight until done", () => {
    const t = setup();
    for (let k = 0; k < MAX_STROKES; k++) t.line(`s${k}`, 400, 0, k % 2 ? "#00ff00" : "#0000ff", 24);
    t.settle();
    // The 201st stroke drops the oldest: everything below the newest must be stroked again.
    t.line("s200", 3);
    const shown = new Set<unknown>();
    const work: number[] = [];
    let f;
    let frames = 0;
    do {
      f = t.frame();
      frames++;
      const below = f.board[1];
      if (below.op === "drawImage") shown.add(below.source);
      work.push(f.lineTos);
      // Out of sight, the new layer is copied a pixel each frame, so that it rasterises as it goes.
      expect(f.copies).toBe(1);
    } while (f.more);
    expect(frames).toBeGreaterThan(3);
    // One piece past the budget at most, in any frame.
    const piece = pieceWork(t.state.strokes[0], 0, PIECE_POINTS, W, H);
    const perPoint = piece / PIECE_POINTS;
    for (const n of work) expect(n * perPoint).toBeLessThanOrEqual(FRAME_WORK + 2 * piece);
    // The board showed the old lower layer while the new one was painted, then the new one: two in all.
    expect(shown.size).toBe(2);
    expect(t.state.strokes.map((s) => s.points.length).reduce((a, b) => a + b)).toBe(199 * 400 + 3);
  });

  it("clears at once, and starts anew at a new size", () => {
    const t = setup();
    t.line("a", 100);
    t.line("b", 100);
    t.settle();
    t.pen({ kind: "clear" });
    expect(t.frame()).toMatchObject({ lineTos: 0, more: false });
    t.line("c", 100);
    t.settle();
    t.painter.resize();
    expect(t.frame()).toMatchObject({ lineTos: 99, more: false });
  });
});
