import { defineConfig } from "vitest/config";
import { resolve } from "node:path";

// Three pages; the shell embeds whatever lands in dist/. The bridge's page side is one chunk shared by all.
export default defineConfig({
  root: import.meta.dirname,
  base: "/",
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: {
        index: resolve(import.meta.dirname, "index.html"),
        overlay: resolve(import.meta.dirname, "overlay.html"),
        toast: resolve(import.meta.dirname, "toast.html"),
      },
      output: {
        codeSplitting: {
          groups: [{ name: "bridge", test: /[\\/]ui[\\/]shared[\\/]/ }],
        },
      },
    },
  },
  test: {
    environment: "happy-dom",
    globals: true,
    include: ["**/*.test.ts", "**/*.test.tsx"],
    // tests/chromium runs in a real browser: its own config (npm run test:chromium).
    exclude: ["node_modules/**", "dist/**", "screenshots-out/**", "tests/chromium/**"],
  },
});
