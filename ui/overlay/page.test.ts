import { describe, expect, it } from "vitest";
import { startOverlayPage, type OverlayWindow } from "./page";
import { recordingContext, recordingLayers } from "./tests/recording-context";

function setup(inner = { w: 800, h: 600 }, dpr?: number) {
  const rec = recordingContext();
  const canvas = { width: 300, height: 150, getContext: () => rec.ctx };
  const frames: ((t: number) => void)[] = [];
  let onResize: (() => void) | null = null;
  const win = {
    innerWidth: inner.w,
    innerHeight: inner.h,
    devicePixelRatio: dpr,
    addEventListener: (_t: "resize", cb: () => void) => (onResize = cb),
    requestAnimationFrame: (cb: (t: number) => void) => frames.push(cb),
  };
  let penHandler: ((p: unknown) => void) | null = null;
  const page = startOverlayPage(
    canvas,
    win as OverlayWindow,
    (event, h) => {
      expect(event).toBe("pen");
      penHandler = h;
    },
    recordingLayers().env,
  );
  const runFrames = () => frames.splice(0).forEach((f) => f(0));
  const clears = () => rec.ops.filter((o) => o.op === "clearRect").length;
  return { page, canvas, win, frames, runFrames, clears, pen: (p: unknown) => penHandler!(p), resize: () => onResize!() };
}

describe("overlay page", () => {
  it("sizes the canvas by the device pixel ratio on load and on resize", () => {
    const t = setup({ w: 1512, h: 982 }, 2);
    expect([t.canvas.width, t.canvas.height]).toEqual([3024, 1964]);
    t.win.innerWidth = 1001;
    t.win.innerHeight = 333;
    t.win.devicePixelRatio = 1.5;
    t.resize();
    expect([t.canvas.width, t.canvas.height]).toEqual([1502, 500]);
    expect(t.clears()).toBe(2); // each resize repaints at once
  });

  it("takes a ratio of 1 when the page reports none", () => {
    const t = setup({ w: 800, h: 600 });
    expect([t.canvas.width, t.canvas.height]).toEqual([800, 600]);
  });

  it("coalesces many events within a frame into one redraw", () => {
    const t = setup();
    const before = t.clears();
    for (let i = 0; i < 50; i++)
      t.pen({ kind: "stroke", id: "a", color: "#ff0000", width: 3, points: [{ x: i / 50, y: 0.5 }] });
    t.pen({ kind: "laser", x: 0.5, y: 0.5, color: "#ff0000" });
    expect(t.frames).toHaveLength(1);
    expect(t.clears()).toBe(before);
    t.runFrames();
    expect(t.clears()).toBe(before + 1);
    t.pen({ kind: "undo" });
    expect(t.frames).toHaveLength(1);
  });

  it("schedules nothing for an event it ignores", () => {
    const t = setup();
    t.pen({ kind: "stroke", id: "a", color: "red", width: 3, points: [{ x: 0, y: 0 }] });
    t.pen(null);
    expect(t.frames).toHaveLength(0);
    expect(t.page.state.strokes).toEqual([]);
  });
});
