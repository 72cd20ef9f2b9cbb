import { describe, expect, it } from "vitest";
import { apply_pen_event, createOverlayState } from "./pen";
import { render_overlay } from "./render";
import { recordingContext } from "./tests/recording-context";

function drawn(events: unknown[], w: number, h: number) {
  const state = createOverlayState();
  for (const e of events) apply_pen_event(state, e);
  const rec = recordingContext();
  render_overlay(rec.ctx, state, w, h);
  return rec;
}

describe("render_overlay", () => {
  it("clears the canvas and draws a stroke through its points at canvas scale", () => {
    const { ops } = drawn(
      [{ kind: "stroke", id: "a", color: "#ff0000", width: 4, points: [{ x: 0, y: 0 }, { x: 0.5, y: 0.25 }, { x: 1, y: 1 }] }],
      1920,
      1080,
    );
    expect(ops).toEqual([
      { op: "clearRect", args: [0, 0, 1920, 1080] },
      { op: "beginPath" },
      { op: "moveTo", x: 0, y: 0 },
      { op: "lineTo", x: 960, y: 270 },
      { op: "lineTo", x: 1920, y: 1080 },
      { op: "stroke", style: "#ff0000", width: 4, cap: "round", join: "round" },
    ]);
  });

  it("scales widths by H / 1080: width 4 is 8 device pixels on a canvas 2160 high", () => {
    const { ops } = drawn(
      [{ kind: "stroke", id: "a", color: "#ff0000", width: 4, points: [{ x: 0, y: 0 }, { x: 1, y: 1 }] }],
      3840,
      2160,
    );
    expect(ops.find((o) => o.op === "stroke")).toMatchObject({ width: 8 });
  });

  it("never draws thinner than one device pixel", () => {
    const { ops } = drawn(
      [{ kind: "stroke", id: "a", color: "#ff0000", width: 1, points: [{ x: 0, y: 0 }, { x: 1, y: 1 }] }],
      400,
      300,
    );
    expect(ops.find((o) => o.op === "stroke")).toMatchObject({ width: 1 });
  });

  it("draws a one-point stroke as a filled dot of radius max(1, width × s / 2)", () => {
    const dot = (width: number, h: number) =>
      drawn([{ kind: "stroke", id: "a", color: "#00ff00", width, points: [{ x: 0.5, y: 0.5 }] }], h * 2, h).ops;
    expect(dot(6, 2160).slice(1)).toEqual([
      { op: "beginPath" },
      { op: "moveTo", x: 2160, y: 1080 },
      { op: "arc", x: 2160, y: 1080, r: 6 },
      { op: "fill", style: "#00ff00" },
      { op: "stroke", style: "#00ff00", width: 12, cap: "round", join: "round" },
    ]);
    expect(dot(1, 540).find((o) => o.op === "arc")).toMatchObject({ r: 1 });
  });

  it("draws the laser above the strokes: a glow of 2.2 r with stops 0, 0.35, 1, then a core of 0.45 r", () => {
    const { ops, gradients } = drawn(
      [
        { kind: "laser", x: 0.25, y: 0.5, color: "#3b82f6" },
        { kind: "stroke", id: "a", color: "#ff0000", width: 4, points: [{ x: 0, y: 0 }, { x: 1, y: 1 }] },
      ],
      3840,
      2160,
    );
    const r = 28; // max(6, 14 × 2)
    expect(gradients).toEqual([
      {
        args: [960, 1080, 0, 960, 1080, 2.2 * r],
        stops: [
          [0, "#3b82f6"],
          [0.35, "#3b82f699"],
          [1, "#3b82f600"],
        ],
      },
    ]);
    const tail = ops.slice(ops.findIndex((o) => o.op === "stroke") + 1);
    expect(tail).toEqual([
      { op: "beginPath" },
      { op: "arc", x: 960, y: 1080, r: 2.2 * r },
      { op: "fill", style: expect.objectContaining({ _rec: gradients[0] }) },
      { op: "beginPath" },
      { op: "arc", x: 960, y: 1080, r: 0.45 * r },
      { op: "fill", style: "#3b82f6" },
    ]);
  });

  it("keeps the laser dot at least 6 pixels on a small canvas", () => {
    const { gradients } = drawn([{ kind: "laser", x: 0, y: 0, color: "#3b82f6" }], 320, 240);
    expect(gradients[0].args[5]).toBeCloseTo(2.2 * 6);
  });
});
