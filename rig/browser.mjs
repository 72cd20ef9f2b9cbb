// Debian's Chromium through playwright-core, for the scripts outside the test runner (demo, benchmark),
// and the viewer page read through its test hook (typed for the scenarios in viewer.ts).
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

/** executablePath: another start of the same Chromium, e.g. one that enters a host of rig/link. */
export function launchViewerBrowser({ headless = true, executablePath = CHROMIUM } = {}) {
  const args = ["--disable-gpu", "--disable-features=WebRtcHideLocalIpsWithMdns"];
  // The sandbox cannot start as root; anywhere else it stays on.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath, headless, args });
}

/** The viewer's test-hook snapshot. */
export const viewerSnapshot = (page) => page.evaluate(() => window.__viewer.snapshot());

/** Waits until fn(snapshot) is true; the viewer's policy forbids string predicates, so fn runs here. */
export async function untilViewer(page, what, fn, timeout = 30_000) {
  const end = Date.now() + timeout;
  let s = await viewerSnapshot(page);
  while (!fn(s)) {
    if (Date.now() > end) {
      throw new Error(`viewer: timed out waiting for ${what}; state ${s.state} "${s.status}", channels ${JSON.stringify(s.channels)}, messages ${s.messages}`);
    }
    await page.waitForTimeout(100);
    s = await viewerSnapshot(page);
  }
  return s;
}

/** One pen stroke across the viewer's screen canvas at height y (fractions of the canvas), then back to control. */
export async function penStroke(page, { y, from, to, steps }) {
  await page.click("#tool-pen");
  const box = await page.locator("#screen").boundingBox();
  if (!box) throw new Error("viewer: no screen canvas");
  await page.mouse.move(box.x + box.width * from, box.y + box.height * y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * to, box.y + box.height * y, { steps });
  await page.mouse.up();
  await page.click("#tool-control");
}

/** The viewer's screen canvas as packed RGB, once everything received is painted. */
export async function canvasRgb(page) {
  const r = await page.evaluate(async () => {
    const v = window.__viewer;
    await v.idle();
    const c = v.canvas;
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    const rgb = new Uint8Array(c.width * c.height * 3);
    for (let i = 0, j = 0; i < d.length; i += 4, j += 3) {
      rgb[j] = d[i];
      rgb[j + 1] = d[i + 1];
      rgb[j + 2] = d[i + 2];
    }
    let s = "";
    for (let i = 0; i < rgb.length; i += 0x8000) s += String.fromCharCode(...rgb.subarray(i, i + 0x8000));
    return { width: c.width, height: c.height, b64: btoa(s) };
  });
  return { width: r.width, height: r.height, rgb: Buffer.from(r.b64, "base64") };
}
