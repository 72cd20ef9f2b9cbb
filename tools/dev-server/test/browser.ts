// Chromium and the dev server as the browser tests use them.
import { existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContextOptions, type Page } from "playwright-core";
import type { DevServer } from "../src/devserver.js";
import { quietServer } from "./helpers.js";

export const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
export const VIEWER_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "viewer", "dist");
export const haveChromium = existsSync(CHROMIUM);

export function launchChromium(extraArgs: string[] = []): Promise<Browser> {
  const args = ["--disable-gpu", "--disable-features=WebRtcHideLocalIpsWithMdns", ...extraArgs];
  // The sandbox cannot start as root; anywhere else it stays on.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args });
}

export interface ViewerRig {
  readonly server: DevServer;
  readonly browser: Browser;
  /** Uncaught errors of every page opened through newPage. */
  readonly errors: string[];
  newPage(options?: BrowserContextOptions): Promise<Page>;
}

/**
 * For the tests of the describe block it is called in: a dev server that serves the built viewer,
 * and Chromium, started before the first test and closed after the last.
 */
export function viewerRig(): ViewerRig {
  let server: DevServer | undefined;
  let browser: Browser | undefined;
  const errors: string[] = [];
  before(async () => {
    server = await quietServer({ viewerDir: VIEWER_DIR });
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    get server() { return server!; },
    get browser() { return browser!; },
    errors,
    async newPage(options) {
      const page = await browser!.newPage(options);
      page.on("pageerror", (e) => errors.push(String(e)));
      return page;
    },
  };
}

export type SolidTile = [x: number, y: number, w: number, h: number, color: string];

/**
 * Runs in a page: a frame message of solid-colour JPEG tiles, packed by the viewer's own module
 * (imported from `frameModule` as the page sees it), as base64.
 */
export async function solidTileMessage(a: { frameModule: string; width: number; height: number; key: boolean; tiles: SolidTile[] }): Promise<string> {
  const { packFrameMessage } = await import(a.frameModule);
  const parts = [];
  for (const [x, y, w, h, color] of a.tiles) {
    const c = new OffscreenCanvas(w, h);
    const g = c.getContext("2d")!;
    g.fillStyle = color;
    g.fillRect(0, 0, w, h);
    const blob = await c.convertToBlob({ type: "image/jpeg", quality: 0.95 });
    parts.push({ x, y, w, h, jpeg: new Uint8Array(await blob.arrayBuffer()) });
  }
  const msg: Uint8Array = packFrameMessage(a.width, a.height, a.key, parts);
  let s = "";
  for (const b of msg) s += String.fromCharCode(b);
  return btoa(s);
}
