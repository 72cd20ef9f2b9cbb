// The supporter's side: the dev server's viewer page in Debian's Chromium, read through its test hook.
import type { Browser, Page } from "playwright-core";
import { canvasRgb as canvasRgbAny, penStroke as penStrokeAny, untilViewer as untilViewerAny, viewerSnapshot } from "./browser.mjs";
import { viewerUrl } from "./env.mjs";

export interface ViewerSnapshot {
  state: string;
  status: string;
  code: string;
  frames: number;
  messages: number;
  keyFrames: number;
  counts: { keyMessages: number; deltaMessages: number; keyFrames: number; sizeChanges: number; inputSent: number; toolsSent: number };
  errors: { parse: number; decode: number; lastError: string };
  lastFrameSize: { width: number; height: number } | null;
  firstMessage: { key: boolean; width: number; height: number; tiles: number[][]; bytes: number } | null;
  chatLog: { text: string; mine: boolean }[];
  channels: Record<string, string>;
  stats: { fps: number; kbps: number; latencyMedianMs: number | null; bytes: number };
  peer: { connectionState: string; iceConnectionState: string } | null;
}

export interface PaintRecord {
  seq: number;
  key: boolean;
  width: number;
  height: number;
  tiles: number[][];
  bytes: number;
  arrivedAt: number;
  paintedAt: number;
}

export async function openViewer(browser: Browser, opts: { code: string; name: string; org: string; record?: number }): Promise<Page> {
  const page = await browser.newPage();
  page.on("pageerror", (e) => console.log(`viewer page error: ${e}`));
  await page.goto(viewerUrl(opts));
  return page;
}

export const snapshot = (page: Page): Promise<ViewerSnapshot> => viewerSnapshot(page);
export const paintLog = (page: Page) => page.evaluate(() => (window as any).__viewer.paintLog as PaintRecord[]);

export const untilViewer: (page: Page, what: string, fn: (s: ViewerSnapshot) => boolean, timeout?: number) => Promise<ViewerSnapshot> =
  untilViewerAny;

/** The viewer's screen canvas as packed RGB, once everything received is painted. */
export const canvasRgb: (page: Page) => Promise<{ width: number; height: number; rgb: Buffer }> = canvasRgbAny;

/** The on-page box of the screen canvas, for clicks and drags. */
export async function canvasBox(page: Page) {
  const box = await page.locator("#screen").boundingBox();
  if (!box) throw new Error("viewer: no screen canvas");
  return box;
}

/** One pen stroke across the screen canvas at height y, from x to x (fractions), then back to control. */
export const penStroke: (page: Page, stroke: { y: number; from: number; to: number; steps: number }) => Promise<void> =
  penStrokeAny;
