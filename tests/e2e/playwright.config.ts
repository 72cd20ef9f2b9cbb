import { defineConfig } from "@playwright/test";

const root = process.getuid?.() === 0;

export default defineConfig({
  testDir: ".",
  testMatch: "**/*.test.ts",
  // One X display, one dev server on the agent's fixed ports: scenarios run one after another.
  workers: 1,
  fullyParallel: false,
  retries: 0,
  timeout: 120_000,
  globalTimeout: 12 * 60_000,
  expect: { timeout: 20_000 },
  reporter: [["list"]],
  globalSetup: "./global-setup.ts",
  outputDir: "../../build/e2e/results",
  use: {
    browserName: "chromium",
    headless: true,
    launchOptions: {
      executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
      // The agent's host candidates are mDNS names the viewer's browser could not resolve.
      args: ["--disable-gpu", "--disable-features=WebRtcHideLocalIpsWithMdns", ...(root ? ["--no-sandbox"] : [])],
    },
    viewport: { width: 1280, height: 860 },
    actionTimeout: 15_000,
  },
});
