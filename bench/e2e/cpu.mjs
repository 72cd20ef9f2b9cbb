// CPU time of the agent's process tree, for the benchmarks of bench/e2e.
import { readFileSync, readdirSync } from "node:fs";
import { processKind } from "../memory/pages.mjs";

const TICK_MS = 1000 / 100; // USER_HZ on Linux

/** utime + stime in ms of a process, of its renderers, and of it with all its descendants. */
export function cpuMs(pid) {
  const stats = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const s = readFileSync(`/proc/${d}/stat`, "utf8");
      const f = s.slice(s.lastIndexOf(")") + 2).split(" ");
      stats.set(Number(d), { ppid: Number(f[1]), cpu: (Number(f[11]) + Number(f[12])) * TICK_MS });
    } catch { /* gone */ }
  }
  const own = stats.get(pid)?.cpu ?? 0;
  let tree = 0, renderer = 0;
  const inTree = (p) => { for (let q = p; q > 1; q = stats.get(q)?.ppid ?? 0) if (q === pid) return true; return false; };
  for (const [p, s] of stats) {
    if (!inTree(p)) continue;
    tree += s.cpu;
    if (p !== pid && processKind(p) === "renderer") renderer += s.cpu;
  }
  return { own, renderer, tree };
}

