// @vitest-environment node
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
// @ts-expect-error plain ESM helper without types
import { importCycles } from "../scripts/import-cycles.mjs";

const scratch = mkdtempSync(join(tmpdir(), "vistelo-imports-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

function tree(name: string, files: Record<string, string>): string {
  const dir = join(scratch, name);
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  return dir;
}

describe("import circles", () => {
  it("the pages have none", () => {
    expect(importCycles(resolve(import.meta.dirname, ".."))).toEqual([]);
  });

  it.each([
    [
      "a type-only import that closes a circle",
      { "s/a.ts": 'import { b } from "./b";\n', "s/b.ts": 'import type { A } from "./a";\nexport const b = 1;\n' },
      [["s/a.ts", "s/b.ts", "s/a.ts"]],
    ],
    [
      "a re-export across folders",
      { "x/a.tsx": 'export { c } from "../y/c";\n', "y/c.ts": 'import "./d";\nimport { a } from "../x/a";\n', "y/d.ts": "" },
      [["x/a.tsx", "y/c.ts", "x/a.tsx"]],
    ],
    [
      "a chain and a package import",
      { "a.ts": 'import { b } from "./b";\nimport { h } from "preact";\n', "b.ts": 'import { c } from "./c";\n', "c.ts": "" },
      [],
    ],
  ])("in %s", (name, files, cycles) => {
    expect(importCycles(tree(name.replace(/\W+/g, "-"), files))).toEqual(cycles);
  });
});
