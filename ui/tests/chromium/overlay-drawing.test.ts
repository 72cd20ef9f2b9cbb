// The overlay painted layer by layer shows the picture that repainting everything at once shows: the same
// strokes, colours, widths and order, pixel for pixel away from the edges; at the edges only the
// anti-aliasing where two pieces of a stroke meet may differ.
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { useBrowser } from "./browser";

const browser = useBrowser();
let page: Page;

beforeAll(async () => {
  page = await browser.open("/harness/overlay-lab.html");
  await page.waitForFunction(() => "lab" in window);
});

type Lab = {
  start(w: number, h: number): void;
  apply(events: unknown[]): void;
  settle(): unknown;
  repaint(): number;
  compare(): { painted: number; inside: number; insideDiffer: number; edgeDiffer: number; largest: number };
};

/** Scenes as lab code: each draws as a supporter would, a frame after each event. */
const SCENES: Record<string, string> = {
  "strokes drawn a few points at a time, a dot, a dot that grew, the laser": `
    const colors = ["#ef4444", "#22c55e", "#3b82f6", "#facc15"];
    for (let k = 0; k < 8; k++) {
      const pts = Array.from({ length: 240 }, (_, i) => ({ x: 0.05 + 0.9 * i / 239, y: 0.1 + 0.1 * k + 0.05 * Math.sin(i / 9 + k) }));
      for (let f = 0, n = 1; f < pts.length; f += n, n = n % 4 + 1) step({ kind: "stroke", id: "s" + k, color: colors[k % 4], width: 2 + 3 * k, points: pts.slice(f, f + n) });
    }
    step({ kind: "stroke", id: "dot", color: "#a855f7", width: 24, points: [{ x: 0.3, y: 0.5 }] });
    step({ kind: "stroke", id: "grown", color: "#14b8a6", width: 16, points: [{ x: 0.7, y: 0.5 }] });
    step({ kind: "stroke", id: "grown", color: "#14b8a6", width: 16, points: [{ x: 0.8, y: 0.3 }, { x: 0.9, y: 0.6 }] });
    step({ kind: "laser", x: 0.5, y: 0.45, color: "#3b82f6" });`,
  "an undo of the newest, then of the one below it": `
    for (let k = 0; k < 5; k++) step({ kind: "stroke", id: "s" + k, color: k % 2 ? "#ef4444" : "#3b82f6", width: 12, points: Array.from({ length: 60 }, (_, i) => ({ x: i / 59, y: 0.2 + 0.15 * k + 0.2 * (i % 2) })) });
    step({ kind: "undo" });
    step({ kind: "undo" });`,
  "points added to an old stroke, under the later ones": `
    for (let k = 0; k < 4; k++) step({ kind: "stroke", id: "s" + k, color: k % 2 ? "#ef4444" : "#3b82f6", width: 20, points: [{ x: 0.1, y: 0.2 + 0.2 * k }, { x: 0.9, y: 0.2 + 0.2 * k }] });
    step({ kind: "stroke", id: "s1", color: "#000000", width: 20, points: [{ x: 0.5, y: 0.95 }, { x: 0.5, y: 0.05 }] });`,
  "the 201st stroke drops the first": `
    for (let k = 0; k < 201; k++) step({ kind: "stroke", id: "s" + k, color: k % 3 ? "#22c55e" : "#ef4444", width: 8, points: Array.from({ length: 30 }, (_, i) => ({ x: (k % 20) / 20 + i / 600, y: Math.floor(k / 20) / 11 + 0.05 + 0.04 * (i % 2) })) });`,
  "a clear, then more": `
    step({ kind: "stroke", id: "a", color: "#ef4444", width: 10, points: [{ x: 0, y: 0 }, { x: 1, y: 1 }] });
    step({ kind: "clear" });
    step({ kind: "stroke", id: "b", color: "#3b82f6", width: 10, points: [{ x: 1, y: 0 }, { x: 0, y: 1 }] });`,
};

describe("the overlay painted in layers", () => {
  it.each(Object.keys(SCENES))("%s: the picture of a repaint at once", async (name) => {
    const result = await page.evaluate((code) => {
      const lab = (window as unknown as { lab: Lab }).lab;
      lab.start(1280, 720);
      const step = (e: unknown) => {
        lab.apply([e]);
        lab.settle();
      };
      new Function("step", code)(step);
      lab.repaint();
      return lab.compare();
    }, SCENES[name]);
    expect(result.painted).toBeGreaterThan(0);
    expect(result.insideDiffer).toBe(0);
    // Where pieces meet, an edge pixel is covered more than once and comes out a little more opaque.
    expect(result.largest).toBeLessThan(128);
  });
});
