// The customer's pointer reaches the supporter: the frames carry it where the X server has it, the
// place it left shows the background again, and a move repaints only the tiles around the two places.
import { expect, test, type Page } from "@playwright/test";
import { digits, launchAgent, moveMainWindowToPrimary, type Agent } from "../../rig/agent.ts";
import { skipWithoutParts } from "./parts.ts";
import { pickMonitor, RIGHT, startCanvas, x } from "../../rig/env.mjs";
import { canvasRgb, openViewer, paintLog, untilViewer } from "../../rig/viewer.ts";

const BACKGROUND = [0x20, 0x40, 0x60];

/** How many canvas pixels within `r` of (cx, cy) stand out from the background (JPEG noise aside). */
function standingOut(img: { width: number; height: number; rgb: Buffer }, cx: number, cy: number, r = 24): number {
  let n = 0;
  for (let y = Math.max(0, cy - r); y < Math.min(img.height, cy + r); y++) {
    for (let x = Math.max(0, cx - r); x < Math.min(img.width, cx + r); x++) {
      const o = (y * img.width + x) * 3;
      if (BACKGROUND.some((c, i) => Math.abs(img.rgb[o + i] - c) > 48)) n++;
    }
  }
  return n;
}

const movePointer = (fx: number, fy: number) => x("xdotool", ["mousemove", String(RIGHT.x + fx), String(RIGHT.y + fy)]);

test.describe("the customer's pointer in the shared frames", () => {
  let agent: Agent;
  let viewer: Page;
  let canvas: Awaited<ReturnType<typeof startCanvas>>;

  test.beforeAll(async () => {
    skipWithoutParts();
    canvas = await startCanvas(RIGHT, "e2e-pointer-screen");
    await canvas.fill(0, 0, RIGHT.width, RIGHT.height, "204060");
    movePointer(500, 400);
    agent = await launchAgent();
    moveMainWindowToPrimary(agent);
  });

  test.afterAll(async () => {
    await viewer?.close().catch(() => undefined);
    await agent?.stop();
    await canvas?.stop();
  });

  test("shows where the X server has it, and nowhere else", async ({ browser }) => {
    await agent.page.clickButton("지원 받기");
    const v = await agent.until("a code", (v) => /^\d{4} \d{4}$/.test(v.code ?? ""));
    viewer = await openViewer(browser, { code: digits(v.code), name: "김지원", org: "Vistelo 지원팀" });
    await agent.until("the join request", (v) => v.buttons.some((b) => b.text === "접속 승인"));
    await pickMonitor(agent.page, "화면 2 · 1920×1080");
    await agent.page.clickButton("접속 승인");
    await untilViewer(viewer, "the first frame", (s) => s.lastFrameSize !== null, 45_000);

    let first = 0;
    await expect.poll(async () => (first = standingOut(await canvasRgb(viewer), 500, 400)), { timeout: 15_000 }).toBeGreaterThan(20);

    const lastSeq = Math.max(0, ...(await paintLog(viewer)).map((r) => r.seq));
    movePointer(1200, 800);
    let moved = 0, left = -1;
    await expect.poll(async () => {
      const img = await canvasRgb(viewer);
      [moved, left] = [standingOut(img, 1200, 800), standingOut(img, 500, 400)];
      return moved > 20 && left === 0;
    }, { timeout: 15_000 }).toBe(true);
    console.log(`e2e: viewer pixels standing out within 24 px of the pointer: ${first} at the first place, ${moved} after the move; ${left} at the place it left`);

    // What the move repainted lies within a tile of the two places.
    const near = ([tx, ty, tw, th]: number[], px: number, py: number) =>
      tx - 64 <= px && px < tx + tw + 64 && ty - 64 <= py && py < ty + th + 64;
    const tiles = (await paintLog(viewer)).filter((r) => r.seq > lastSeq && !r.key).flatMap((r) => r.tiles);
    expect(tiles.length).toBeGreaterThan(0);
    for (const t of tiles) expect(near(t, 500, 400) || near(t, 1200, 800), `tile ${t}`).toBe(true);
  });
});
