// @vitest-environment node
// Builds the pages as the shell will embed them and checks the result.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { build } from "vite";
// @ts-expect-error plain ESM helper without types
import { checkDist } from "../scripts/dist-check.mjs";

const ui = resolve(import.meta.dirname, "..");
const out = mkdtempSync(join(tmpdir(), "vistelo-pages-"));
afterAll(() => rmSync(out, { recursive: true, force: true }));

describe("page build", () => {
  it("gives three pages, four scripts, one style sheet and two images, with no inline script", async () => {
    await build({
      configFile: join(ui, "vite.config.ts"),
      logLevel: "error",
      build: { outDir: out, emptyOutDir: true },
    });
    expect(checkDist(out)).toEqual([]);
  }, 60_000);
});

describe("dist check", () => {
  it("notices an inline script, a style without the nonce, a missing file and fake bridge code", async () => {
    const { cpSync, readdirSync, writeFileSync, readFileSync } = await import("node:fs");
    const bad = mkdtempSync(join(tmpdir(), "vistelo-bad-"));
    try {
      cpSync(out, bad, { recursive: true });
      const toast = join(bad, "toast.html");
      writeFileSync(
        toast,
        readFileSync(toast, "utf8")
          .replace("</body>", "<script>alert(1)</script></body>")
          .replace('<style nonce="__CSP_NONCE__">', "<style>"),
      );
      rmSync(join(bad, "icon-256.png"));
      const script = readdirSync(join(bad, "assets")).find((f) => f.startsWith("toast-"))!;
      writeFileSync(join(bad, "assets", script), "class F{pushChannelMessage(i,d){}}\n", { flag: "a" });
      const problems = checkDist(bad);
      expect(problems).toContain("toast.html: inline script");
      expect(problems).toContain("toast.html: style without the nonce placeholder");
      expect(problems).toContain("root images: icon.png");
      expect(problems).toContain(`assets/${script}: fake bridge code (pushChannelMessage)`);
    } finally {
      rmSync(bad, { recursive: true, force: true });
    }
  });
});
