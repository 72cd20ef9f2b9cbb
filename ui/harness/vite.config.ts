// The browser harness: the main window over a fake session, and the toast and overlay pages fed by the fake
// bridge; the real main page stays as it is, without the shell. Not part of the shipped build.
import { defineConfig, type Plugin } from "vite";
import { resolve } from "node:path";

const ui = resolve(import.meta.dirname, "..");

/**
 * Puts the real toast and overlay pages on the fake bridge (a script ahead of the page's own) and adds a
 * driver after it, so they show something without the shell.
 */
function demoDrivers(): Plugin {
  return {
    name: "vistelo-harness-drivers",
    transformIndexHtml: {
      order: "pre",
      handler(html, ctx) {
        const f = ctx.filename;
        const page = f.endsWith("toast.html") ? "toast" : f.endsWith("overlay.html") ? "overlay" : null;
        if (!page) return html;
        return html
          .replace("</head>", `<script type="module" src="/harness/install-fake.ts"></script></head>`)
          .replace("</body>", `<script type="module" src="/harness/drive-${page}.ts"></script></body>`);
      },
    },
  };
}

export default defineConfig({
  root: ui,
  base: "/",
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  plugins: [demoDrivers()],
  server: { host: "127.0.0.1" },
  build: {
    outDir: resolve(ui, "screenshots-out", ".harness"),
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: {
        harness: resolve(ui, "harness", "index.html"),
        index: resolve(ui, "index.html"),
        toast: resolve(ui, "toast.html"),
        overlay: resolve(ui, "overlay.html"),
        "overlay-lab": resolve(ui, "harness", "overlay-lab.html"),
      },
    },
  },
});
