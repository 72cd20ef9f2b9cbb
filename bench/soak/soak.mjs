// See bench/soak/run. Options: --sessions N (100) or --minutes M (20); --background; --json.
import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";
import {
  countDiff, fdKinds, LEFT, mainView, processTree, procStats, RIGHT, sleep, startAgent, startCanvas, startDevServer, startTypeSink, startX, stopAll, threadNames, viewerUrl, moveMainWindow, windowsNamed,
} from "../../rig/env.mjs";
import { launchViewerBrowser, penStroke, untilViewer, viewerSnapshot } from "../../rig/browser.mjs";
import { connectToPage } from "../../rig/cdp.mjs";

const { values } = parseArgs({
  options: { sessions: { type: "string" }, minutes: { type: "string" }, background: { type: "boolean", default: false }, json: { type: "boolean", default: false } },
});
const MINUTES = values.minutes !== undefined ? Number(values.minutes) : null;
const SESSIONS = MINUTES === null ? Number(values.sessions ?? 100) : 0;
if ((MINUTES !== null && !(MINUTES >= 3)) || (MINUTES === null && !(SESSIONS >= 1))) {
  console.error("soak: --sessions N (N ≥ 1) or --minutes M (M ≥ 3)");
  process.exit(2);
}

const MB = (kb) => kb / 1024;
const fmt = (v, d = 1) => v.toFixed(d);

async function until(what, fn, timeout = 30_000, interval = 100) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`soak: timed out waiting for ${what}`);
    await sleep(interval);
  }
}

/** Least-squares slope of ys over xs. */
function slope(xs, ys) {
  const n = xs.length, mx = xs.reduce((a, b) => a + b, 0) / n, my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0, den = 0;
  for (let i = 0; i < n; i++) { num += (xs[i] - mx) * (ys[i] - my); den += (xs[i] - mx) ** 2; }
  return den === 0 ? 0 : num / den;
}

async function setUp() {
  await startX();
  await startDevServer(["--quiet"]);
  const screen = await startCanvas(LEFT, "soak-screen");
  await screen.pattern(1);
  const agent = await startAgent();
  // The agent's own window goes to the other monitor, out of the shared picture (monitor 0, the default).
  moveMainWindow(() => [RIGHT.x + 100, RIGHT.y + 100]);
  const browser = await launchViewerBrowser();
  return { screen, agent, browser, pid: agent.proc.child.pid };
}

const view = (agent) => mainView(agent.page);

/** The main page's JS heap in use, after a collection so that garbage does not count, in MB. */
async function jsHeapMb(agent) {
  await agent.page.send("HeapProfiler.collectGarbage").catch(() => undefined);
  const heap = await agent.page.send("Runtime.getHeapUsage");
  return heap.usedSize / 2 ** 20;
}

// What an ended session must not leave alive on the main page (a kept closed peer holds native memory
// of the renderer's far beyond its JS size): counted by prototype, after the collection that
// Runtime.queryObjects makes itself. Waiting with a code keeps its one signaling socket.
const LIVE_KINDS = ["RTCPeerConnection", "RTCDataChannel", "WebSocket"];

/** Live objects of the main page by prototype: { RTCPeerConnection: 0, RTCDataChannel: 0, WebSocket: 1 }. */
async function liveObjects(agent) {
  const { page } = agent;
  const out = {};
  try {
    for (const kind of LIVE_KINDS) {
      const proto = await page.send("Runtime.evaluate", { expression: `${kind}.prototype`, objectGroup: "soak" });
      const { objects } = await page.send("Runtime.queryObjects", { prototypeObjectId: proto.result.objectId, objectGroup: "soak" });
      const n = await page.send("Runtime.callFunctionOn", { objectId: objects.objectId, functionDeclaration: "function () { return this.length; }", returnByValue: true });
      out[kind] = n.result.value;
    }
  } finally {
    await page.send("Runtime.releaseObjectGroup", { objectGroup: "soak" }).catch(() => undefined);
  }
  return out;
}

/** RSS of each web view process, in MB, in the order of their pids. */
function childrenMb(pid) {
  const out = [];
  for (const p of processTree(pid).slice(1).sort((a, b) => a - b)) { try { out.push(+fmt(procStats(p).rssKb / 1024)); } catch { /* gone */ } }
  return out;
}

/** RSS of the largest web view process (the main page's renderer), in MB. */
function largestChildMb(pid) {
  let best = 0;
  for (const p of processTree(pid).slice(1)) { try { best = Math.max(best, procStats(p).rssKb); } catch { /* gone */ } }
  return best / 1024;
}

/** What a web view process is, from its command line: gpu-process, utility, zygote, or a renderer (which
 * the zygote forks with the zygote's command line). */
function processKind(pid) {
  const type = (p) => readFileSync(`/proc/${p}/cmdline`, "utf8").split("\0").find((a) => a.startsWith("--type="))?.slice(7) ?? "agent";
  try {
    const kind = type(pid);
    const parent = Number(readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[1]);
    return kind === "zygote" && type(parent) === "zygote" ? "renderer" : kind;
  } catch {
    return "gone";
  }
}

/** One process's memory in kB: VmRSS and its parts (anonymous, file, shared memory) from status, and
 * its proportional share (Pss) from smaps_rollup, which splits the pages it shares with the others. */
function memoryKb(pid) {
  const field = (text, name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? NaN);
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  let pss = NaN;
  try { pss = field(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"), "Pss"); } catch { /* no rollup */ }
  return { rss: field(status, "VmRSS"), anon: field(status, "RssAnon"), file: field(status, "RssFile"), shmem: field(status, "RssShmem"), pss };
}

/** The memory of every process of the tree, in MB, by pid, with its kind: the agent first. */
function perProcessMb(pid) {
  const out = [];
  for (const p of processTree(pid).sort((a, b) => (a === pid ? -1 : b === pid ? 1 : a - b))) {
    try {
      const m = memoryKb(p);
      out.push({ pid: p, kind: processKind(p), rss_mb: +fmt(m.rss / 1024), pss_mb: +fmt(m.pss / 1024), anon_mb: +fmt(m.anon / 1024), file_mb: +fmt(m.file / 1024), shmem_mb: +fmt(m.shmem / 1024) });
    } catch { /* gone */ }
  }
  return out;
}

/** Resident kB of each mapping of a process, by its start address, with what it is: a path, [heap],
 * [stack], or "anon" with its size (an arena of the system allocator reserves 64 MB; PartitionAlloc
 * and V8 map in 2 MB and 256 kB steps). */
function mappingsKb(pid) {
  const out = new Map();
  let cur = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const size = (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1024;
      cur = { start: head[1], perms: head[3], what: head[4] || `anon ${size >= 1024 ? `${(size / 1024).toFixed(1)} MB` : `${size} kB`}`, size_kb: size, rss_kb: 0 };
      out.set(head[1], cur);
    } else if (cur && line.startsWith("Rss:")) {
      cur.rss_kb = Number(line.split(/\s+/)[1]);
    }
  }
  return out;
}

/** Of what the process's mappings hold resident, what grew from `a` to `b` (in kB), summed by kind. */
function grownMappings(a, b) {
  const kinds = {};
  for (const [start, m] of b) {
    const before = a.get(start)?.rss_kb ?? 0;
    const d = m.rss_kb - before;
    if (d === 0) continue;
    const kind = m.what.startsWith("anon") ? (m.size_kb >= 60 * 1024 ? "anon ≥ 60 MB" : m.size_kb >= 2048 ? "anon 2–60 MB" : "anon < 2 MB") : m.what.startsWith("/") ? "files" : m.what;
    kinds[kind] = (kinds[kind] ?? 0) + d;
  }
  for (const [start, m] of a) if (!b.has(start)) kinds.unmapped = (kinds.unmapped ?? 0) - m.rss_kb;
  const top = [...b.values()].map((m) => ({ ...m, grew_kb: m.rss_kb - (a.get(m.start)?.rss_kb ?? 0) })).sort((x, y) => y.grew_kb - x.grew_kb).slice(0, 5)
    .map((m) => `${m.what} ${m.perms} +${m.grew_kb} kB (now ${m.rss_kb} of ${m.size_kb} kB)`);
  return { by_kind_kb: kinds, top };
}

const sum = (procs, key) => +fmt(procs.reduce((a, p) => a + (Number.isFinite(p[key]) ? p[key] : 0), 0));

/** The JS heap in use of the overlay's and the toast's pages, after a collection, in MB (null: not reached). */
async function otherHeapsMb(port, pages) {
  const out = {};
  for (const [name, re] of [["overlay", /\/overlay\.html/], ["toast", /\/toast\.html/]]) {
    try {
      pages[name] ??= await connectToPage(port, re, { timeout: 5000 });
      await pages[name].send("HeapProfiler.collectGarbage").catch(() => undefined);
      out[name] = +fmt((await pages[name].send("Runtime.getHeapUsage")).usedSize / 2 ** 20, 2);
    } catch {
      out[name] = null;
    }
  }
  return out;
}

function threadCounts(pid) {
  const c = {};
  for (const n of threadNames(pid)) c[n] = (c[n] ?? 0) + 1;
  return c;
}

async function newCode(agent) {
  await agent.page.clickButton("지원 받기");
  const v = await until("a code", async () => { const v = await view(agent); return /^\d{4} \d{4}$/.test(v.code ?? "") && v; });
  return v.code.replace(" ", "");
}

/** Join, approve, first frames. */
async function join(agent, browser, code, n) {
  const viewer = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  await viewer.goto(viewerUrl({ code, name: `soak ${n}`, org: "soak" }));
  await until("the join request", async () => (await view(agent)).buttons.some((b) => b.text === "접속 승인"));
  await agent.page.clickButton("접속 승인");
  await untilViewer(viewer, "live with frames", (s) => s.state === "live" && s.frames > 0 && s.channels.frames === "open", 45_000);
  return viewer;
}

/** Two seconds of an animated monitor with chat both ways and a pen stroke. */
async function play(agent, viewer, screen, n) {
  const anim = screen.anim(15, 2);
  await viewer.fill("#chat-input", `soak ${n}`);
  await viewer.click("#chat-send");
  await until("the supporter's chat", async () => (await view(agent)).chat.some((m) => !m.mine && m.text === `soak ${n}`), 15_000);
  const input = await agent.page.rectOf(".chat-input");
  if (input) {
    await agent.page.clickAt(input.x + input.width / 2, input.y + input.height / 2);
    await agent.page.insertText(`네 ${n}`);
    await agent.page.pressEnter();
  }
  await penStroke(viewer, { y: 0.5, from: 0.2, to: 0.6, steps: 10 });
  await anim;
  await untilViewer(viewer, "the customer's chat", (s) => s.chatLog.some((m) => !m.mine && m.text === `네 ${n}`), 15_000);
}

/**
 * A session as another client runs it (--background): a new viewer joins, is approved, sends one chat
 * while the main window is in the background (so it comes as a toast) and one pen stroke; every second
 * session the supporter leaves first. Then 즉시 종료, and the next session gets a new code. No pause
 * beyond what each step waits for: about five seconds a session.
 */
async function backgroundSession(agent, browser, focusHolder, n) {
  const code = await newCode(agent);
  const viewer = await join(agent, browser, code, n);
  focusHolder.focus();
  await viewer.fill("#chat-input", `soak ${n}`);
  await viewer.click("#chat-send");
  await until("the supporter's chat", async () => (await view(agent)).chat.some((m) => !m.mine && m.text === `soak ${n}`), 15_000);
  // The toast names itself in the main window's title.
  const toasted = await until("the toast", () => windowsNamed(TITLE_MAIN_CHAT).length > 0, 3000).catch(() => false);
  await penStroke(viewer, { y: 0.5, from: 0.2, to: 0.6, steps: 10 });
  if (n % 2 === 0) {
    await viewer.click("#leave-button");
    await until("waiting again", async () => (await view(agent)).status === "지원자 연결이 끊어졌습니다. 같은 코드로 다시 접속을 기다립니다.");
  }
  await agent.page.clickButton("즉시 종료");
  await until("ended", async () => (await view(agent)).status === "지원을 종료했습니다.");
  await viewer.close();
  return toasted;
}

const TITLE_MAIN_CHAT = "Vistelo — 새 채팅";

async function backgroundSessions() {
  const { agent, browser, pid } = await setUp();
  // Another window holds the focus, as the customer's own work would.
  const focusHolder = await startTypeSink({ x: RIGHT.x + 500, y: RIGHT.y + 500, width: 300, height: 200 }, "/dev/null", "soak-focus");
  await sleep(2000);
  const rows = [];
  const every = 5;
  console.log(`soak: ${SESSIONS} sessions as another client runs them, main window in the background (agent pid ${pid})`);
  let toasts = 0;
  const pages = {};
  const maps = { first: null, last: null };
  const snapshot = () => {
    const m = new Map();
    for (const p of processTree(pid)) {
      try {
        const names = threadNames(p);
        // The main page's renderer is the one with WebRTC's threads.
        const kind = processKind(p) === "renderer" && names.some((n) => /^WebRTC/i.test(n)) ? "renderer (main page)" : processKind(p);
        m.set(p, { kind, threads: names.length, maps: mappingsKb(p) });
      } catch { /* gone */ }
    }
    return m;
  };
  for (let n = 1; n <= SESSIONS; n++) {
    if (await backgroundSession(agent, browser, focusHolder, n)) toasts++;
    if (n % every === 0 || n === SESSIONS) {
      // Read as it stands, as an outside client reads it; then again after the pages' collections.
      const tree = procStats(pid);
      const procs = perProcessMb(pid);
      const heap = await jsHeapMb(agent);
      const heaps = await otherHeapsMb(agent.port, pages);
      const collected = procStats(pid);
      if (n >= 5 && maps.first === null) maps.first = snapshot();
      else if (n === SESSIONS) maps.last = snapshot();
      const row = {
        session: n, rss_mb: +fmt(MB(tree.treeRssKb)), rss_after_gc_mb: +fmt(MB(collected.treeRssKb)), vm_rss_mb: sum(procs, "rss_mb"), pss_mb: sum(procs, "pss_mb"),
        heap_mb: +fmt(heap, 2), overlay_heap_mb: heaps.overlay, toast_heap_mb: heaps.toast, fds: tree.fds, threads: tree.threads, processes: procs,
      };
      rows.push(row);
      if (!values.json) console.log(`session ${String(n).padStart(4)}: ${toasts} toasts so far; rss ${fmt(row.rss_mb)} MB (${fmt(row.rss_after_gc_mb)} after a collection), pss ${fmt(row.pss_mb)} MB, JS heaps main ${fmt(row.heap_mb, 2)} overlay ${heaps.overlay} toast ${heaps.toast} MB, fds ${tree.fds}, threads ${tree.threads}; ${procs.map((p) => `${p.kind} ${p.pid} ${fmt(p.rss_mb)} (pss ${fmt(p.pss_mb)}, anon ${fmt(p.anon_mb)}, file ${fmt(p.file_mb)}, shmem ${fmt(p.shmem_mb)})`).join(", ")}`);
    }
  }
  for (const page of Object.values(pages)) page.close();
  const first = rows.find((r) => r.session >= 5) ?? rows[0], last = rows.at(-1);
  const byPid = (row) => Object.fromEntries(row.processes.map((p) => [p.pid, p]));
  const a = byPid(first), b = byPid(last);
  const grew = (p, key) => (a[p] ? +fmt(b[p][key] - a[p][key]) : null);
  const perProcess = Object.keys(b).map((p) => ({
    pid: +p, kind: b[p].kind, from_mb: a[p]?.rss_mb ?? null, to_mb: b[p].rss_mb, growth_mb: grew(p, "rss_mb"),
    pss_growth_mb: grew(p, "pss_mb"), anon_growth_mb: grew(p, "anon_mb"), file_growth_mb: grew(p, "file_mb"), shmem_growth_mb: grew(p, "shmem_mb"),
  }));
  const growth = last.rss_mb - first.rss_mb;
  const grown = [];
  if (maps.first && maps.last) {
    for (const [p, b2] of maps.last) {
      const a2 = maps.first.get(p);
      if (a2) grown.push({ pid: p, kind: b2.kind, threads: [a2.threads, b2.threads], ...grownMappings(a2.maps, b2.maps) });
    }
  }
  const summary = {
    mode: "background sessions", grown_mappings: grown, sessions: SESSIONS, toasts, rows, rss_growth_mb: +fmt(growth), rss_after_gc_growth_mb: +fmt(last.rss_after_gc_mb - first.rss_after_gc_mb),
    pss_growth_mb: +fmt(last.pss_mb - first.pss_mb),
    heap_growth_mb: { main: +fmt(last.heap_mb - first.heap_mb, 2), overlay: last.overlay_heap_mb !== null && first.overlay_heap_mb !== null ? +fmt(last.overlay_heap_mb - first.overlay_heap_mb, 2) : null, toast: last.toast_heap_mb !== null && first.toast_heap_mb !== null ? +fmt(last.toast_heap_mb - first.toast_heap_mb, 2) : null },
    per_process: perProcess, goals: { rss_growth_le_10mb: growth <= 10 },
  };
  if (values.json) console.log(JSON.stringify(summary));
  else {
    console.log(`rss growth from session ${first.session} to ${last.session}: ${fmt(growth)} MB (goal ≤ 10 MB: ${growth <= 10 ? "met" : "missed"}); after a collection ${fmt(summary.rss_after_gc_growth_mb)} MB`);
    console.log(`pss growth ${fmt(summary.pss_growth_mb)} MB; JS heaps: main ${summary.heap_growth_mb.main}, overlay ${summary.heap_growth_mb.overlay}, toast ${summary.heap_growth_mb.toast} MB`);
    for (const g of grown) console.log(`grown in ${g.kind} ${g.pid} (threads ${g.threads.join(" → ")}): ${Object.entries(g.by_kind_kb).map(([k, v]) => `${k} ${v > 0 ? "+" : ""}${v} kB`).join(", ")}; most: ${g.top.join("; ")}`);
    console.log(`per process: ${perProcess.map((p) => `${p.kind} ${p.pid} ${p.from_mb ?? "new"} → ${p.to_mb} MB (pss ${p.pss_growth_mb}, anon ${p.anon_growth_mb}, file ${p.file_growth_mb}, shmem ${p.shmem_growth_mb})`).join(", ")}`);
  }
  await focusHolder.stop();
  await browser.close();
}

// Chromium's worker pools grow and shrink on their own clock; every other thread is counted exactly.
const POOL = /^ThreadPool/;

/** fds and threads (without the pool workers) of the agent process, with what they are. */
function figures(pid) {
  const s = procStats(pid);
  const names = threadCounts(pid);
  const pool = Object.entries(names).filter(([n]) => POOL.test(n)).reduce((a, [, c]) => a + c, 0);
  return { ...s, fixedThreads: s.threads - pool, kinds: fdKinds(pid), names };
}

// A leak shows as more than the baseline; fewer (a helper of the web view that ended) is not one.
const same = (s, base) => s.fds <= base.fds && s.fixedThreads <= base.fixedThreads;

async function sessions() {
  const { screen, agent, browser, pid } = await setUp();
  await sleep(2000);
  const cold = figures(pid);
  const rows = [];
  // One baseline per state a session ends in: ended (즉시 종료) and waiting with the code (supporter left).
  const baseline = { ended: null, waiting: null };
  const off = [];
  let code = null;
  console.log(`soak: ${SESSIONS} sessions on one agent (pid ${pid}); idle before the first: fds ${cold.fds}, threads ${cold.threads}, rss ${fmt(MB(cold.treeRssKb))} MB with ${cold.processes - 1} web view processes`);
  for (let n = 1; n <= SESSIONS; n++) {
    const leaving = n % 2 === 0; // odd sessions end with 즉시 종료, even ones with the supporter leaving
    if (!code) {
      code = await newCode(agent);
      if (!baseline.waiting && leaving) {
        // Waiting with a code, before anyone joined: what the supporter's leaving must come back to.
        await sleep(1000);
        baseline.waiting = figures(pid);
        console.log(`soak: baseline waiting: fds ${baseline.waiting.fds}, threads ${baseline.waiting.fixedThreads} (+ ${baseline.waiting.threads - baseline.waiting.fixedThreads} pool workers)`);
      }
    }
    const viewer = await join(agent, browser, code, n);
    await play(agent, viewer, screen, n);
    if (leaving) {
      await viewer.click("#leave-button");
      await until("waiting again", async () => (await view(agent)).status === "지원자 연결이 끊어졌습니다. 같은 코드로 다시 접속을 기다립니다.");
    } else {
      await agent.page.clickButton("즉시 종료");
      await until("ended", async () => (await view(agent)).status === "지원을 종료했습니다.");
      code = null;
    }
    await untilViewer(viewer, "closed channels", (s) => Object.values(s.channels).every((c) => c === "closed"), 20_000);
    await viewer.close();
    const state = leaving ? "waiting" : "ended";
    // The threads end at their next check; give them a moment, then compare with the baseline.
    let s = figures(pid);
    const base = baseline[state];
    for (let i = 0; base && i < 50 && !same(s, base); i++) { await sleep(100); s = figures(pid); }
    if (!base) {
      baseline[state] = s;
      console.log(`soak: baseline ${state}: fds ${s.fds}, threads ${s.fixedThreads} (+ ${s.threads - s.fixedThreads} pool workers); idle before the first session: fds ${cold.fds}, threads ${cold.fixedThreads}`);
    } else if (!same(s, base)) {
      off.push({ session: n, state, fds: s.fds - base.fds, threads: s.fixedThreads - base.fixedThreads, fdKinds: countDiff(base.kinds, s.kinds), threadNames: countDiff(base.names, s.names) });
    }
    if (n % 5 === 0 || n === SESSIONS) {
      const heap = await jsHeapMb(agent);
      const r = procStats(pid); // after the collection, like the heap
      const live = await liveObjects(agent);
      const row = {
        session: n, rss_mb: +fmt(MB(r.treeRssKb)), agent_rss_mb: +fmt(MB(r.rssKb)), renderer_rss_mb: +fmt(largestChildMb(pid)), heap_mb: +fmt(heap, 2),
        fds: s.fds, threads: s.threads, pool_threads: s.threads - s.fixedThreads, processes: s.processes, live,
      };
      rows.push(row);
      if (!values.json) console.log(`session ${String(n).padStart(4)}: rss ${fmt(row.rss_mb)} MB (agent ${fmt(row.agent_rss_mb)} MB, largest web view process ${fmt(row.renderer_rss_mb)} MB, ${s.processes} processes), JS heap ${fmt(row.heap_mb, 2)} MB, fds ${s.fds}, threads ${s.threads} (${row.pool_threads} pool workers), ${state}; live ${Object.entries(live).map(([k, v]) => `${k} ${v}`).join(", ")}`);
    }
  }
  const first = rows.find((r) => r.session >= 5) ?? rows[0], last = rows.at(-1);
  const growth = last.rss_mb - first.rss_mb;
  // Single readings swing by ±10 MB with the web view's caches; the fitted line says where it heads.
  const fitted = rows.filter((r) => r.session >= first.session);
  const fit = (key) => slope(fitted.map((r) => r.session), fitted.map((r) => r[key])) * (last.session - first.session);
  const b = (x) => x && { fds: x.fds, threads: x.fixedThreads };
  const summary = {
    mode: "sessions", sessions: SESSIONS, baseline: { ended: b(baseline.ended), waiting: b(baseline.waiting), idle: b(cold) },
    rows, sessions_off_baseline: off.length, off_baseline: off.slice(0, 10), rss_growth_mb: +fmt(growth),
    fitted_growth_mb: { rss: +fmt(fit("rss_mb")), agent: +fmt(fit("agent_rss_mb")), renderer: +fmt(fit("renderer_rss_mb")), heap: +fmt(fit("heap_mb"), 2) },
    goals: { fds_threads_at_baseline: off.length === 0, rss_growth_le_10mb: growth <= 10 },
    peers_kept: Math.max(...rows.map((r) => r.live.RTCPeerConnection ?? 0)),
  };
  if (values.json) console.log(JSON.stringify(summary));
  else {
    console.log(`fds and threads back at the baseline after every session: ${off.length === 0 ? "yes" : `no, ${off.length} sessions off (${JSON.stringify(off.slice(0, 5))})`}`);
    console.log(`closed peers the page still held at a reading: ${summary.peers_kept === 0 ? "none" : `up to ${summary.peers_kept}`}`);
    console.log(`rss growth from session ${first.session} to ${last.session}: ${fmt(growth)} MB (goal ≤ 10 MB: ${growth <= 10 ? "met" : "missed"}); along the fitted line: ${fmt(fit("rss_mb"))} MB (agent ${fmt(fit("agent_rss_mb"))} MB, largest web view process ${fmt(fit("renderer_rss_mb"))} MB, JS heap ${fmt(fit("heap_mb"), 2)} MB)`);
  }
  await browser.close();
}

async function minutes() {
  const { screen, agent, browser, pid } = await setUp();
  await agent.page.send("Performance.enable").catch(() => undefined);
  const code = await newCode(agent);
  const viewer = await join(agent, browser, code, 1);
  const anim = screen.anim(15, MINUTES * 60 + 30);
  const rows = [];
  const t0 = Date.now();
  console.log(`soak: one animated session for ${MINUTES} minutes (agent pid ${pid})`);
  for (let m = 1; m <= MINUTES; m++) {
    await sleep(t0 + m * 60_000 - Date.now());
    // After the collection, so that frames' garbage buffers in the renderer do not count.
    const heap = await jsHeapMb(agent);
    const s = procStats(pid);
    const v = await viewerSnapshot(viewer);
    const row = { minute: m, rss_mb: +fmt(MB(s.treeRssKb)), agent_rss_mb: +fmt(MB(s.rssKb)), web_view_rss_mb: childrenMb(pid), heap_mb: +fmt(heap, 2), fds: s.fds, threads: s.threads, frames: v.frames, state: v.state };
    rows.push(row);
    if (!values.json) console.log(`minute ${String(m).padStart(3)}: rss ${fmt(row.rss_mb)} MB (agent ${fmt(row.agent_rss_mb)} MB, web view processes ${row.web_view_rss_mb.join(" + ")} MB), JS heap ${fmt(row.heap_mb, 2)} MB, fds ${s.fds}, threads ${s.threads}, viewer frames ${v.frames} (${v.state})`);
    if (v.state !== "live") throw new Error(`soak: the session is no longer live at minute ${m}`);
  }
  const tail = rows.filter((r) => r.minute >= 2);
  const rssSlope = slope(tail.map((r) => r.minute), tail.map((r) => r.rss_mb));
  const heapSlope = slope(tail.map((r) => r.minute), tail.map((r) => r.heap_mb));
  const agentSlope = slope(tail.map((r) => r.minute), tail.map((r) => r.agent_rss_mb));
  const summary = {
    mode: "minutes", minutes: MINUTES, rows, rss_slope_mb_per_min: +fmt(rssSlope, 3), agent_rss_slope_mb_per_min: +fmt(agentSlope, 3), heap_slope_mb_per_min: +fmt(heapSlope, 3),
    goals: { rss_slope_le_1: rssSlope <= 1, heap_slope_le_1: heapSlope <= 1 },
  };
  if (values.json) console.log(JSON.stringify(summary));
  else console.log(`slope from minute 2 on: rss ${fmt(rssSlope, 3)} MB/min (agent alone ${fmt(agentSlope, 3)} MB/min), JS heap ${fmt(heapSlope, 3)} MB/min (goal ≤ 1 MB/min each: ${rssSlope <= 1 && heapSlope <= 1 ? "met" : "missed"})`);
  await screen.stop();
  await anim.catch(() => undefined);
  await browser.close();
}

try {
  await (MINUTES !== null ? minutes() : values.background ? backgroundSessions() : sessions());
} catch (err) {
  console.error(`soak: ${err.stack ?? err}`);
  process.exitCode = 1;
} finally {
  await stopAll();
}
