// What /proc tells about a process and its descendants (the agent and its web view processes):
// resident memory (VmRSS, as an outside client reads it, and PSS), open descriptors, threads by name,
// CPU time; and who listens on a TCP port.
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, readlinkSync } from "node:fs";

const TICK_MS = 1000 / 100; // USER_HZ on Linux
const PAGE_KB = 4;

function readStat(pid) {
  const s = readFileSync(`/proc/${pid}/stat`, "utf8");
  const f = s.slice(s.lastIndexOf(")") + 2).split(" ");
  // Fields from the state on: ppid is the 2nd, utime/stime the 12th/13th, rss (pages) the 22nd.
  return { ppid: Number(f[1]), cpuMs: (Number(f[11]) + Number(f[12])) * TICK_MS, rssKb: Number(f[21]) * PAGE_KB };
}

/** The pid and all its descendants, the pid first. */
export function processTree(pid) {
  const parent = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try { parent.set(Number(d), readStat(d).ppid); } catch { /* gone */ }
  }
  const tree = [pid];
  for (const [p] of parent) {
    if (p === pid) continue;
    for (let q = parent.get(p); q !== undefined && q > 1; q = parent.get(q)) {
      if (q === pid) { tree.push(p); break; }
    }
  }
  return tree;
}

/** Names of the process's threads (their comm), one entry per thread. */
export function threadNames(pid) {
  const out = [];
  for (const t of readdirSync(`/proc/${pid}/task`)) {
    try { out.push(readFileSync(`/proc/${pid}/task/${t}/comm`, "utf8").trim()); } catch { /* ended */ }
  }
  return out;
}

/** The process's own threads that it starts without a name (they carry the process's name): the
 * agent's capture and stream threads beside its idle ones. */
export function ownThreads(pid) {
  const names = threadNames(pid);
  return names.filter((n) => n === names[0]).length;
}

export const openFds = (pid) => readdirSync(`/proc/${pid}/fd`).length;

/** What the open descriptors are, by kind ("socket", "pipe", "anon_inode:[eventfd]", a path), counted. */
export function fdKinds(pid) {
  const kinds = {};
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    let t;
    try { t = readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { continue; }
    const k = t.replace(/:\[\d+\]$/, "").replace(/^\/dev\/shm\/.*/, "/dev/shm/…").replace(/ \(deleted\)$/, "");
    kinds[k] = (kinds[k] ?? 0) + 1;
  }
  return kinds;
}

/** Counts in b that differ from a, as signed differences. */
export function countDiff(a, b) {
  const d = {};
  for (const k of new Set([...Object.keys(a), ...Object.keys(b)])) if ((b[k] ?? 0) !== (a[k] ?? 0)) d[k] = (b[k] ?? 0) - (a[k] ?? 0);
  return d;
}

const kbField = (text, name) => {
  const m = text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, "m"));
  return m ? Number(m[1]) : null;
};

/**
 * Resident memory of one process, in kB: VmRSS (what ps and an outside client read, every page the
 * process maps counted in full) with its anonymous, file and shared-memory parts, and PSS (a shared
 * page split among its sharers, so that the sum over a tree counts the zygotes' pages once).
 */
export function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  let pssKb = null, pssAnonKb = null;
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    pssKb = kbField(rollup, "Pss");
    pssAnonKb = kbField(rollup, "Pss_Anon");
  } catch { /* an older kernel, or not ours to read */ }
  return { rssKb: kbField(status, "VmRSS") ?? 0, anonKb: kbField(status, "RssAnon"), fileKb: kbField(status, "RssFile"), shmemKb: kbField(status, "RssShmem"), pssKb, pssAnonKb };
}

/** Figures of one process: its own VmRSS and PSS, fds, threads, CPU; plus the same summed over its whole tree. */
export function procStats(pid) {
  const own = readStat(pid);
  const mem = memoryOf(pid);
  let treeRssKb = 0, treePssKb = 0, treeCpuMs = 0;
  const tree = processTree(pid);
  for (const p of tree) {
    try {
      const s = readStat(p), m = p === pid ? mem : memoryOf(p);
      treeRssKb += m.rssKb; treePssKb += m.pssKb ?? 0; treeCpuMs += s.cpuMs;
    } catch { /* gone */ }
  }
  return { rssKb: mem.rssKb, pssKb: mem.pssKb, treeRssKb, treePssKb, processes: tree.length, fds: openFds(pid), threads: threadNames(pid).length, cpuMs: own.cpuMs, treeCpuMs };
}

export function alive(pid) {
  try { return readStat(pid) && !readFileSync(`/proc/${pid}/status`, "utf8").includes("State:\tZ"); } catch { return false; }
}

/** The pid of the process listening on a TCP port here, or null. */
export function pidListeningOn(port) {
  const out = execFileSync("ss", ["-ltnpH", `sport = :${port}`], { encoding: "utf8" });
  const m = out.match(/pid=(\d+)/);
  return m ? Number(m[1]) : null;
}

/** The process's mappings with their resident size, in kB: { range, size_kb, rss_kb, name }. */
export function mappings(pid) {
  const out = [];
  let cur = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/);
    if (head) {
      cur = { range: `${head[1]}-${head[2]}`, size_kb: Number((BigInt(`0x${head[2]}`) - BigInt(`0x${head[1]}`)) / 1024n), rss_kb: 0, name: head[3] || "[anon]" };
      out.push(cur);
    } else if (cur && line.startsWith("Rss:")) cur.rss_kb = Number(line.split(/\s+/)[1]);
  }
  return out;
}
