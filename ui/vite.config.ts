import { defineConfig } from "vitest/config";
import { resolve } from "node:path";

// Three pages; the shell embeds whatever lands in dist/.
export default defineConfig({
  root: __dirname,
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: resolve(__dirname, "index.html"),
        overlay: resolve(__dirname, "overlay.html"),
        toast: resolve(__dirname, "toast.html"),
      },
    },
  },
  test: {
    environment: "happy-dom",
    globals: true,
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
  },
});
