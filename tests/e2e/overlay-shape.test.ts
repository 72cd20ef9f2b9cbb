// The overlay over a desktop without a compositing manager, on an X display of its own: a translucent
// window is only translucent where a compositor blends it, so the overlay must be shaped to what it
// draws. After two pen strokes, the share of the shared monitor's pixels left as they were (on the X
// screen and in the supporter's view) and the share turned black, with no compositor, with xcompmgr
// started, and after it stopped again.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { expect, test, type Page } from "@playwright/test";
import { digits, launchAgent, moveMainWindowToPrimary, TITLE_OVERLAY, type Agent } from "../../rig/agent.ts";
import {
  cropRgb, pickMonitor, RIGHT, sleep, startCanvas, startProcess, startX, stopProcess, windowsNamed,
} from "../../rig/env.mjs";
import { canvasRgb, openViewer, penStroke, untilViewer } from "../../rig/viewer.ts";
import { skipWithoutParts } from "./parts.ts";

type Rgb = { width: number; height: number; rgb: Uint8Array | Buffer };

let agent: Agent | undefined;
let viewer: Page | undefined;
const stops: (() => Promise<unknown>)[] = [];
let display: string | undefined;

test.beforeEach(() => skipWithoutParts());
test.afterEach(async () => {
  await agent?.screenshot("overlay-shape");
  await viewer?.close().catch(() => undefined);
  await agent?.stop();
  for (const stop of stops.reverse()) await stop().catch(() => undefined);
  stops.length = 0;
  if (display !== undefined) process.env.DISPLAY = display;
  agent = viewer = display = undefined;
});

const execFileP = promisify(execFile);

/**
 * The shared monitor's pixels as the X server shows them. Not xwd: for a shaped window of another
 * visual (the overlay's 32-bit one) it reads the window's whole rectangle, where the desktop shows.
 */
async function grabRight(): Promise<Rgb> {
  const { stdout } = await execFileP("import", ["-window", "root", "-silent", "ppm:-"], { encoding: "buffer", maxBuffer: 64 * 1024 * 1024 });
  // P6 <width> <height> <max>\n, then packed RGB.
  const header = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(stdout.subarray(0, 64).toString("latin1"));
  if (!header) throw new Error("import: not a binary PPM");
  const width = Number(header[1]);
  const height = Number(header[2]);
  let rgb = stdout.subarray(header[0].length);
  if (Number(header[3]) > 255) {
    // Two bytes a sample, the high one first.
    const wide = rgb;
    rgb = Buffer.alloc(width * height * 3);
    for (let i = 0; i < rgb.length; i++) rgb[i] = wide[2 * i];
  }
  const screen = { width, height, rgb };
  return cropRgb(screen, RIGHT);
}

const near = (a: Rgb, b: Rgb, i: number) =>
  Math.abs(a.rgb[i] - b.rgb[i]) + Math.abs(a.rgb[i + 1] - b.rgb[i + 1]) + Math.abs(a.rgb[i + 2] - b.rgb[i + 2]) <= 24;

/** Of the pixels at or below `fromY` (a fraction of the height): the share as in `reference`, and the share turned black. */
function shares(img: Rgb, reference: Rgb, fromY = 0): { same: number; blackened: number } {
  let same = 0;
  let blackened = 0;
  let n = 0;
  const black = (p: Rgb, i: number) => p.rgb[i] < 16 && p.rgb[i + 1] < 16 && p.rgb[i + 2] < 16;
  for (let y = Math.floor(img.height * fromY); y < img.height; y++) {
    for (let x = 0; x < img.width; x++) {
      const i = (y * img.width + x) * 3;
      n++;
      if (near(img, reference, i)) same++;
      else if (black(img, i) && !black(reference, i)) blackened++;
    }
  }
  return { same: same / n, blackened: blackened / n };
}

const viewerPicture = (page: Page): Promise<Rgb> => canvasRgb(page);

test("without a compositor the overlay is shaped to its strokes and follows a compositor that starts and stops", async ({ browser }) => {
  test.setTimeout(180_000);
  const own = await startX({ compositor: false, setDisplay: false });
  stops.push(() => stopProcess(own.xvfb, 0));
  // This scenario's X clients and pixels are on its own display.
  display = process.env.DISPLAY;
  process.env.DISPLAY = own.display;
  const canvas = await startCanvas(RIGHT, "overlay-shape-canvas");
  stops.push(() => canvas.stop());
  await canvas.pattern(4);

  agent = await launchAgent({ env: { DISPLAY: own.display }, name: "agent-no-compositor" });
  moveMainWindowToPrimary(agent);
  await agent.page.clickButton("지원 받기");
  const code = digits((await agent.until("a code", (v) => /^\d{4} \d{4}$/.test(v.code ?? ""))).code);
  viewer = await openViewer(browser, { code, name: "최지원", org: "장애 대응" });
  await agent.until("the join request", (v) => v.buttons.some((b) => b.text === "접속 승인"));
  await pickMonitor(agent.page, "화면 2 · 1920×1080");
  await agent.page.clickButton("접속 승인");
  await untilViewer(viewer, "live with frames", (s) => s.state === "live" && s.frames > 0, 45_000);
  await sleep(1500);
  const reference = await grabRight();
  const viewerReference = await viewerPicture(viewer);

  await penStroke(viewer, { y: 0.3, from: 0.15, to: 0.6, steps: 12 });
  await penStroke(viewer, { y: 0.6, from: 0.3, to: 0.85, steps: 12 });
  await expect.poll(() => windowsNamed(TITLE_OVERLAY).some((w) => w.mapState === "IsViewable"), { timeout: 15_000 }).toBe(true);

  const figures: string[] = [];
  const measure = async (what: string) => {
    await sleep(1200);
    const picture = await grabRight();
    const screen = shares(picture, reference);
    const lower = shares(picture, reference, 0.7);
    const seen = shares(await viewerPicture(viewer!), viewerReference);
    figures.push(`${what}: X screen ${screen.same.toFixed(3)} as before, ${screen.blackened.toFixed(3)} turned black (lower part ${lower.blackened.toFixed(3)}); viewer ${seen.same.toFixed(3)} as before, ${seen.blackened.toFixed(3)} turned black`);
    console.log(`e2e: overlay ${figures.at(-1)}`);
    return { screen, lower, seen };
  };

  const bare = await measure("no compositor");
  // The strokes themselves are on screen (some pixels changed), and nothing else: no black veil.
  expect(bare.screen.same).toBeGreaterThan(0.97);
  expect(1 - bare.screen.same).toBeGreaterThan(0.002);
  expect(bare.screen.blackened).toBeLessThan(0.005);
  expect(bare.lower.blackened).toBeLessThan(0.005);
  expect(bare.seen.same).toBeGreaterThan(0.9);
  expect(bare.seen.blackened).toBeLessThan(0.005);
  expect(agent.proc.lines.some((l: string) => /overlay window is shaped to its drawing/.test(l))).toBe(true);

  const xcompmgr = startProcess("xcompmgr", "xcompmgr", [], { env: { DISPLAY: own.display } });
  stops.push(() => stopProcess(xcompmgr));
  await expect.poll(() => agent!.proc.lines.some((l: string) => /overlay window is whole again/.test(l)), { timeout: 10_000 }).toBe(true);
  const composited = await measure("xcompmgr started");
  expect(composited.screen.same).toBeGreaterThan(0.97);
  expect(composited.screen.blackened).toBeLessThan(0.005);

  await stopProcess(xcompmgr);
  await expect.poll(() => agent!.proc.lines.filter((l: string) => /overlay window is shaped to its drawing/.test(l)).length, { timeout: 10_000 }).toBe(2);
  const again = await measure("xcompmgr stopped");
  expect(again.screen.same).toBeGreaterThan(0.97);
  expect(again.screen.blackened).toBeLessThan(0.005);
});
