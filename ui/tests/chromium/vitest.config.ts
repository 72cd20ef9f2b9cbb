import { defineConfig } from "vitest/config";

// The pages in a real browser: Debian's Chromium over the built harness, one file after another.
export default defineConfig({
  root: new URL("../..", import.meta.url).pathname,
  test: {
    environment: "node",
    include: ["tests/chromium/**/*.test.ts"],
    globalSetup: ["tests/chromium/global-setup.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
