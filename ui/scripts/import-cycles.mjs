// Finds import circles among the pages' own modules (relative imports, type-only ones included).
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";

const SKIP = new Set(["node_modules", "dist", "screenshots-out"]);

function sources(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    if (SKIP.has(name) || name.startsWith(".")) continue;
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...sources(p));
    else if (/\.tsx?$/.test(name)) out.push(p);
  }
  return out;
}

function imports(file) {
  const found = [];
  for (const m of readFileSync(file, "utf8").matchAll(/^\s*(?:import|export)\s[^;]*?\bfrom\s+"(\.[^"]+)"/gm)) {
    const base = resolve(dirname(file), m[1]);
    const hit = [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts")].find(
      (c) => existsSync(c) && statSync(c).isFile(),
    );
    if (hit) found.push(hit);
  }
  return found;
}

/** Each circle once, as the chain of root-relative paths that closes it. */
export function importCycles(rootDir) {
  const root = resolve(rootDir);
  const files = sources(root);
  const edges = new Map(files.map((f) => [f, imports(f)]));
  const state = new Map();
  const stack = [];
  const cycles = [];
  const visit = (f) => {
    state.set(f, "open");
    stack.push(f);
    for (const d of edges.get(f) ?? []) {
      if (state.get(d) === "open") cycles.push([...stack.slice(stack.indexOf(d)), d].map((p) => relative(root, p)));
      else if (!state.has(d)) visit(d);
    }
    stack.pop();
    state.set(f, "done");
  };
  for (const f of files) if (!state.has(f)) visit(f);
  return cycles;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const cycles = importCycles(process.argv[2] ?? ".");
  for (const c of cycles) console.error(c.join(" -> "));
  if (cycles.length) process.exit(1);
  console.log("no import circles");
}
