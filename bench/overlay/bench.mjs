// Runs the cases of one pen event at the limits in the overlay lab page (ui/harness/overlay-lab.ts).
// Options: --runs N (the repaint at once and the cases, N times; default 1), --width W --height H.
import { parseArgs } from "node:util";
import { launchChromium, serveHarness } from "../../ui/harness/site.mjs";

const { values } = parseArgs({
  options: { runs: { type: "string", default: "1" }, width: { type: "string", default: "1920" }, height: { type: "string", default: "1080" } },
});
const runs = Number(values.runs), W = Number(values.width), H = Number(values.height);
const LIMIT_STROKES = 200, LIMIT_POINTS = 4000, WIDTH = 24;

const site = await serveHarness();
const browser = await launchChromium();
const page = await browser.newPage();
await page.goto(site.base + "/harness/overlay-lab.html");
await page.waitForFunction(() => "lab" in window);

/** The picture at the limits; the newest and the oldest stroke 512 points short, so events can add to them. */
const build = () =>
  page.evaluate(({ W, H, strokes, points, width }) => {
    const lab = window.lab;
    lab.start(W, H);
    for (let k = 0; k < strokes; k++) {
      const n = k === 0 || k === strokes - 1 ? points - 512 : points;
      lab.applyZigzag(`s${k}`, n, width, k % 2 ? "#ef4444" : "#3b82f6", (k % 40) * 0.005);
    }
    const t = performance.now();
    const s = lab.settle();
    return { ...s, ms: performance.now() - t };
  }, { W, H, strokes: LIMIT_STROKES, points: LIMIT_POINTS, width: WIDTH });

// In this order, on the picture left by the case before.
const CASES = [
  ["512 points added to the newest stroke", `lab.zigzag("s199", 4000, 24).pop()`],
  ["the laser moved", `({ kind: "laser", x: 0.5, y: 0.5, color: "#22c55e" })`],
  ["512 points added to the oldest stroke, under all (1)", `lab.zigzag("s0", 4000, 24).pop()`],
  ["the 201st stroke, which drops the oldest (1)", `lab.zigzag("s200", 512, 24)[0]`],
  ["undo of the 201st (2)", `({ kind: "undo" })`],
  ["undo of the 200th, in the upper layer", `({ kind: "undo" })`],
  ["undo of the 199th, in the lower layer (1)", `({ kind: "undo" })`],
  ["clear", `({ kind: "clear" })`],
];

const fmt = (ms) => (ms >= 1000 ? `${(ms / 1000).toFixed(1)} s` : `${ms.toFixed(1)} ms`);
console.log(`overlay: ${LIMIT_STROKES} strokes x ${LIMIT_POINTS} zig-zag points, width ${WIDTH}, ${W}x${H}, headless Chromium`);
for (let run = 1; run <= runs; run++) {
  const built = await build();
  console.log(`run ${run}: the picture painted in ${built.frames} frames (p95 ${fmt(built.p95)}, longest ${fmt(built.longest)}, ${fmt(built.ms)} in all)`);
  const repaint = await page.evaluate(() => window.lab.repaint());
  console.log(`  one repaint at once (every event before): ${fmt(repaint)}`);
  console.log(`  ${"event".padEnd(54)} ${"first".padStart(9)} ${"p95".padStart(9)} ${"longest".padStart(9)} ${"at".padStart(5)} ${"frames".padStart(7)} ${"all".padStart(9)}  repaint/longest`);
  for (const [name, expr] of CASES) {
    const r = await page.evaluate((expr) => window.lab.event(eval(expr)), expr);
    console.log(
      `  ${name.padEnd(54)} ${fmt(r.first).padStart(9)} ${fmt(r.p95).padStart(9)} ${fmt(r.longest).padStart(9)} ${String(r.longestAt).padStart(5)} ${String(r.frames).padStart(7)} ${fmt(r.total).padStart(9)}  ${(repaint / r.longest).toFixed(0)}x`,
    );
  }
}
console.log("(1) the older strokes are painted anew below, over as many frames as it takes");
console.log("(2) the 200th stroke shared the upper layer with it and is painted there again");
await browser.close();
await site.close();
