// The physical pages of a process tree, each frame counted once however many processes map it
// (kernel PSS splits a shared page among every program that maps it, so on a busy machine it
// flatters), by process kind and by mapped file; and the tree's context switches.
import { closeSync, openSync, readFileSync, readSync, readdirSync } from "node:fs";
import { processTree, threadNames } from "../../rig/proc-stats.mjs";

const PAGE = 4096;
const MB = 2 ** 20;

function cmdlineType(pid) {
  const argv = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
  return argv.find((a) => a.startsWith("--type="))?.slice(7) ?? null;
}

/**
 * What a process of the web engine is. The agent has no --type. The zygote's children keep its
 * command line, so a process forked by a zygote is told by its threads: a renderer has a
 * "Compositor"; any other is a utility.
 */
export function processKind(pid) {
  try {
    const type = cmdlineType(pid);
    if (!type) return "agent";
    if (type === "gpu-process") return "gpu";
    if (type !== "zygote") return type;
    const ppid = Number(readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[1]);
    if (cmdlineType(ppid) !== "zygote") return "zygote";
    return threadNames(pid).includes("Compositor") ? "renderer" : "utility";
  } catch {
    return "gone";
  }
}

/** Mappings with resident pages: [start, end, path or ""] from smaps. */
function residentMappings(pid) {
  const out = [];
  let current = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      current = { start: parseInt(head[1], 16), end: parseInt(head[2], 16), path: head[3].trim(), rss: 0 };
      out.push(current);
    } else if (current && line.startsWith("Rss:")) {
      current.rss = Number(line.split(/\s+/)[1]);
    }
  }
  return out.filter((m) => m.rss > 0);
}

const isFile = (path) => path.startsWith("/") && !path.startsWith("/dev/shm") && !path.startsWith("/memfd:");

/** Present frames of one process: Map frame -> mapped file path ("" for anonymous memory). */
function frames(pid) {
  const found = new Map();
  const fd = openSync(`/proc/${pid}/pagemap`, "r");
  try {
    for (const m of residentMappings(pid)) {
      const pages = (m.end - m.start) / PAGE;
      const chunk = Math.min(pages, 1 << 16);
      const buf = Buffer.alloc(chunk * 8);
      for (let done = 0; done < pages; done += chunk) {
        const n = Math.min(chunk, pages - done);
        const got = readSync(fd, buf, 0, n * 8, (m.start / PAGE + done) * 8);
        for (let i = 0; i < got / 8; i++) {
          const hi = buf.readUInt32LE(i * 8 + 4);
          if ((hi & 0x80000000) === 0 || (hi & 0x40000000) !== 0) continue; // not present, or swapped
          const frame = (hi & 0x7fffff) * 2 ** 32 + buf.readUInt32LE(i * 8);
          if (frame === 0) continue; // the frame number is hidden from us
          found.set(frame, isFile(m.path) ? m.path : "");
        }
      }
    }
  } finally {
    closeSync(fd);
  }
  return found;
}

function pssKb(pid) {
  const m = /^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
  return m ? Number(m[1]) : 0;
}

const round = (v) => Math.round(v * 10) / 10;

/**
 * The tree's memory: distinct_mb (each physical frame once), file_mb (those of mapped files),
 * pss_mb, by_kind (the same per process kind, frames counted once within the kind) and the files
 * with the most distinct pages.
 */
export function treeMemory(rootPid, { topFiles = 8 } = {}) {
  const all = new Map();
  const kinds = {};
  let pss = 0;
  let hidden = true;
  for (const pid of processTree(rootPid)) {
    let mine, own;
    try {
      mine = frames(pid);
      own = pssKb(pid);
    } catch {
      continue; // ended meanwhile
    }
    if (mine.size > 0) hidden = false;
    const kind = processKind(pid);
    const k = (kinds[kind] ??= { processes: 0, frames: new Set(), pssKb: 0 });
    k.processes += 1;
    k.pssKb += own;
    pss += own;
    for (const [frame, path] of mine) {
      all.set(frame, path);
      k.frames.add(frame);
    }
  }
  if (hidden) throw new Error("pagemap shows no frame numbers: run as root");
  const byFile = {};
  let filePages = 0;
  for (const path of all.values()) {
    if (!path) continue;
    filePages += 1;
    byFile[path] = (byFile[path] ?? 0) + 1;
  }
  const top = Object.entries(byFile).sort((a, b) => b[1] - a[1]).slice(0, topFiles);
  return {
    distinct_mb: round((all.size * PAGE) / MB),
    file_mb: round((filePages * PAGE) / MB),
    pss_mb: round(pss / 1024),
    by_kind: Object.fromEntries(
      Object.entries(kinds).map(([kind, k]) => [
        kind,
        { processes: k.processes, distinct_mb: round((k.frames.size * PAGE) / MB), pss_mb: round(k.pssKb / 1024) },
      ]),
    ),
    top_files_mb: Object.fromEntries(top.map(([path, n]) => [path.split("/").pop(), round((n * PAGE) / MB)])),
  };
}

/** Voluntary + involuntary context switches of every thread of the tree, by "pid/tid". */
export function contextSwitches(rootPid) {
  const out = new Map();
  for (const pid of processTree(rootPid)) {
    let tasks;
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    const kind = processKind(pid);
    for (const tid of tasks) {
      try {
        const s = readFileSync(`/proc/${pid}/task/${tid}/status`, "utf8");
        const v = Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(s)[1]);
        const n = Number(/^nonvoluntary_ctxt_switches:\s+(\d+)/m.exec(s)[1]);
        const name = /^Name:\s+(.*)$/m.exec(s)[1];
        out.set(`${pid}/${tid}`, { kind, name, switches: v + n });
      } catch {
        /* ended meanwhile */
      }
    }
  }
  return out;
}

/** Wake-ups a second between two samples, in all and by process kind; a thread new in between counts
 * from zero, one that ended in between is left out. */
export function wakeupsPerSecond(before, after, seconds) {
  let total = 0;
  const byKind = {};
  const byThread = {};
  for (const [key, a] of after) {
    const d = a.switches - (before.get(key)?.switches ?? 0);
    total += d;
    byKind[a.kind] = (byKind[a.kind] ?? 0) + d;
    const t = `${a.kind}:${a.name}`;
    byThread[t] = (byThread[t] ?? 0) + d;
  }
  const per = (v) => round(v / seconds);
  const top = Object.entries(byThread).sort((x, y) => y[1] - x[1]).slice(0, 12);
  return {
    total: per(total),
    by_kind: Object.fromEntries(Object.entries(byKind).map(([k, v]) => [k, per(v)])),
    top_threads: Object.fromEntries(top.map(([k, v]) => [k, per(v)])),
  };
}
