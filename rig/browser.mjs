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
