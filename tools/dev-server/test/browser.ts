import { existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser } from "playwright-core";

export const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
export const VIEWER_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "viewer", "dist");
export const haveChromium = existsSync(CHROMIUM);

export function launchChromium(extraArgs: string[] = []): Promise<Browser> {
  const args = ["--disable-gpu", "--disable-features=WebRtcHideLocalIpsWithMdns", ...extraArgs];
  // The sandbox cannot start as root; anywhere else it stays on.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args });
}
