// See bench/soak/run. Options: --sessions N (100) or --minutes M (20); --background; --heap-diff A,B; --json.
import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";
import { connectToPage } from "../../rig/cdp.mjs";
import {
  countDiff, fdKinds, mappings, memoryOf, LEFT, mainView, processTree, procStats, RIGHT, sleep, startAgent, startCanvas, startDevServer, startTypeSink, startX, stopAll, threadNames, viewerUrl, moveMainWindow, windowsNamed,
} from "../../rig/env.mjs";
import { launchViewerBrowser, penStroke, untilViewer, viewerSnapshot } from "../../rig/browser.mjs";

const { values } = parseArgs({
  options: { sessions: { type: "string" }, minutes: { type: "string" }, background: { type: "boolean", default: false }, "no-collect": { type: "boolean", default: false }, smaps: { type: "boolean", default: false }, "heap-diff": { type: "string" }, json: { type: "boolean", default: false } },
});
const MINUTES = values.minutes !== undefined ? Number(values.minutes) : null;
const SESSIONS = MINUTES === null ? Number(values.sessions ?? 100) : 0;
if ((MINUTES !== null && !(MINUTES >= 3)) || (MINUTES === null && !(SESSIONS >= 1))) {
  console.error("soak: --sessions N (N ≥ 1) or --minutes M (M ≥ 3)");
  process.exit(2);
}

// Sessions after which the main page's heap is counted by constructor, and the two counts compared.
const HEAP_DIFF = values["heap-diff"]?.split(",").map(Number) ?? [];
if (HEAP_DIFF.length && !(HEAP_DIFF.length === 2 && HEAP_DIFF[0] >= 1 && HEAP_DIFF[1] > HEAP_DIFF[0])) {
  console.error("soak: --heap-diff A,B with 1 ≤ A < B");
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

/** VmRSS and PSS of every process of the tree, in MB, by pid, with its kind (a renderer by the page it
 * holds where that is known, see pageRenderers): the agent first. */
function perProcessMb(pid, labels = new Map()) {
  const out = [];
  for (const p of processTree(pid).sort((a, b) => (a === pid ? -1 : b === pid ? 1 : a - b))) {
    try {
      const m = memoryOf(p);
      out.push({
        pid: p, kind: labels.get(p) ?? processKind(p), rss_mb: +fmt(MB(m.rssKb)), pss_mb: +fmt(MB(m.pssKb ?? 0)), anon_mb: +fmt(MB(m.anonKb ?? 0)),
        rss_kb: m.rssKb, pss_kb: m.pssKb ?? 0,
      });
    } catch { /* gone */ }
  }
  return out;
}

/** The pages of the agent's web views besides the main one, connected for their heaps (null where the
 * agent has none). */
async function sidePages(agent) {
  const out = {};
  for (const [name, re] of [["overlay", /\/overlay\.html(\?.*)?$/], ["toast", /\/toast\.html(\?.*)?$/]]) {
    out[name] = await connectToPage(agent.port, re, { timeout: 5000 }).catch(() => null);
  }
  return out;
}

/**
 * Which renderer holds which page: a 64 MB buffer filled in the page shows in exactly one renderer's
 * RSS. Done once, before the first session; the buffer is dropped and collected at once.
 */
async function pageRenderers(pid, pages) {
  const labels = new Map();
  const renderers = () => processTree(pid).filter((p) => processKind(p) === "renderer");
  for (const [name, page] of Object.entries(pages)) {
    if (!page) continue;
    const before = new Map(renderers().map((p) => [p, memoryOf(p).rssKb]));
    await page.eval("globalThis.__soakProbe = new Uint8Array(64 << 20).fill(1), 0");
    const grown = [...before].filter(([p, kb]) => { try { return memoryOf(p).rssKb - kb > 48 * 1024; } catch { return false; } });
    await page.eval("delete globalThis.__soakProbe, 0");
    await page.send("HeapProfiler.collectGarbage").catch(() => undefined);
    if (grown.length === 1) labels.set(grown[0][0], `renderer (${name})`);
  }
  return labels;
}

/** JS heap in use of each page, after a collection, in MB: { main, overlay, toast }. */
async function pageHeapsMb(pages) {
  const out = {};
  for (const [name, page] of Object.entries(pages)) {
    if (!page) continue;
    await page.send("HeapProfiler.collectGarbage").catch(() => undefined);
    out[name] = +fmt((await page.send("Runtime.getHeapUsage")).usedSize / 2 ** 20, 2);
  }
  return out;
}

/** The page's heap counted by what its objects are (constructor or kind), after a collection: name → { count, bytes }. */
async function heapCounts(page) {
  const chunks = [];
  if (!page.soakListening) page.on("HeapProfiler.addHeapSnapshotChunk", (e) => page.soakChunks?.push(e.chunk));
  page.soakListening = true;
  page.soakChunks = chunks;
  await page.send("HeapProfiler.enable");
  await page.send("HeapProfiler.collectGarbage");
  await page.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false });
  page.soakChunks = null;
  const snap = JSON.parse(chunks.join(""));
  const { node_fields: fields, node_types: [types] } = snap.snapshot.meta;
  const iType = fields.indexOf("type"), iName = fields.indexOf("name"), iSize = fields.indexOf("self_size");
  const counts = new Map();
  for (let i = 0; i < snap.nodes.length; i += fields.length) {
    const type = types[snap.nodes[i + iType]];
    // Strings, numbers and code by their kind; objects by their constructor.
    const key = type === "object" || type === "native" || type === "closure" ? `${type} ${snap.strings[snap.nodes[i + iName]]}` : type;
    const c = counts.get(key) ?? { count: 0, bytes: 0 };
    c.count++; c.bytes += snap.nodes[i + iSize];
    counts.set(key, c);
  }
  return counts;
}

/** What grew between two heap counts, the largest growth in bytes first. */
function heapGrowth(a, b, top = 15) {
  const rows = [];
  for (const [key, c] of b) {
    const o = a.get(key) ?? { count: 0, bytes: 0 };
    if (c.count !== o.count || c.bytes !== o.bytes) rows.push({ what: key.slice(0, 80), count: c.count - o.count, bytes: c.bytes - o.bytes });
  }
  return rows.sort((x, y) => y.bytes - x.bytes || y.count - x.count).slice(0, top);
}

/** At the sessions --heap-diff names, counts the main page's heap; after the second, what grew. */
async function heapDiffAt(n, page, state) {
  if (!HEAP_DIFF.includes(n)) return null;
  const counts = await heapCounts(page);
  if (n === HEAP_DIFF[0]) { state.first = counts; return null; }
  const growth = heapGrowth(state.first, counts);
  if (!values.json) {
    console.log(`main page's heap, session ${HEAP_DIFF[0]} → ${n}, what grew (count, bytes):`);
    for (const r of growth) console.log(`  ${r.what}: ${r.count >= 0 ? "+" : ""}${r.count}, ${r.bytes >= 0 ? "+" : ""}${r.bytes}`);
  }
  return growth;
}

/** --smaps: where in its mappings each renderer grew from the first reading to the last, the largest first. */
function mappingGrowth(first, last, top = 8) {
  const out = {};
  for (const [pid, a] of Object.entries(first)) {
    const b = last[pid];
    if (!b) continue;
    // By start address: the brk heap and the allocator's arenas grow and shrink at their end.
    const start = (m) => m.range.split("-")[0];
    const before = new Map(a.map((m) => [start(m), m]));
    const rows = b.map((m) => ({ ...m, growth_kb: m.rss_kb - (before.get(start(m))?.rss_kb ?? 0) }));
    for (const m of a) if (!b.some((n) => start(n) === start(m))) rows.push({ ...m, rss_kb: 0, growth_kb: -m.rss_kb, name: `${m.name} (gone)` });
    out[pid] = rows.filter((r) => r.growth_kb !== 0).sort((x, y) => Math.abs(y.growth_kb) - Math.abs(x.growth_kb)).slice(0, top);
  }
  return out;
}

const rendererMappings = (pid) => Object.fromEntries(processTree(pid).filter((p) => p !== pid).map((p) => { try { return [p, mappings(p)]; } catch { return [p, []]; } }));

/** Growth of each process from one reading to another, VmRSS and PSS, by pid. */
function perProcessGrowth(first, last) {
  const byPid = (row) => Object.fromEntries(row.processes.map((p) => [p.pid, p]));
  const a = byPid(first), b = byPid(last);
  return Object.keys(b).map((p) => ({
    pid: +p, kind: b[p].kind, from_mb: a[p]?.rss_mb ?? null, to_mb: b[p].rss_mb, growth_mb: a[p] ? +fmt(b[p].rss_mb - a[p].rss_mb) : null,
    pss_from_mb: a[p]?.pss_mb ?? null, pss_to_mb: b[p].pss_mb, pss_growth_mb: a[p] ? +fmt(b[p].pss_mb - a[p].pss_mb) : null,
  }));
}

/** VmRSS and PSS of a reading's processes summed, in kB, as procStats names them. */
const sumOf = (procs) => ({
  treeRssKb: procs.reduce((a, p) => a + p.rss_kb, 0),
  treePssKb: procs.reduce((a, p) => a + p.pss_kb, 0),
});

const processLine = (procs) => procs.map((p) => `${p.kind} ${p.pid} ${fmt(p.rss_mb)} (pss ${fmt(p.pss_mb)})`).join(", ");
const growthLine = (per) => per.map((p) => `${p.kind} ${p.pid} ${p.from_mb ?? "new"} → ${p.to_mb} MB (pss ${p.pss_from_mb ?? "new"} → ${p.pss_to_mb})`).join(", ");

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
  const pages = { main: agent.page, ...(await sidePages(agent)) };
  const labels = await pageRenderers(pid, pages);
  const heapState = {};
  let heapDiff = null;
  const maps = {};
  const rows = [];
  const every = 5;
  const pageCollects = await agent.page.eval("typeof gc === 'function'");
  console.log(`soak: ${SESSIONS} sessions as another client runs them, main window in the background (agent pid ${pid}; the page ${pageCollects ? "collects after each session" : "has no gc of its own"})`);
  let toasts = 0;
  for (let n = 1; n <= SESSIONS; n++) {
    if (await backgroundSession(agent, browser, focusHolder, n)) toasts++;
    if (n % every === 0 || n === SESSIONS) {
      // Read as it stands, as an outside client reads it; then again after the pages' collections.
      // The tree's sum from the same reading as its processes: the agent still frees the ended session's buffers.
      const procs = perProcessMb(pid, labels);
      const tree = { ...procStats(pid), ...sumOf(procs) };
      // --no-collect: nothing but /proc, so that no collection of ours helps the pages between readings.
      const heaps = values["no-collect"] ? {} : await pageHeapsMb(pages);
      const collected = values["no-collect"] ? tree : sumOf(perProcessMb(pid, labels));
      const row = {
        session: n, rss_mb: +fmt(MB(tree.treeRssKb)), pss_mb: +fmt(MB(tree.treePssKb)), rss_after_gc_mb: +fmt(MB(collected.treeRssKb)), heap_mb: heaps.main, heaps_mb: heaps,
        fds: tree.fds, threads: tree.threads, processes: procs,
      };
      rows.push(row);
      if (values.smaps) { maps.last = rendererMappings(pid); if (n >= 5 && !maps.first) maps.first = maps.last; }
      if (!values.json) console.log(`session ${String(n).padStart(4)}: ${toasts} toasts so far; rss ${fmt(row.rss_mb)} MB (${fmt(row.rss_after_gc_mb)} after a collection), pss ${fmt(row.pss_mb)} MB, JS heaps ${Object.entries(heaps).map(([k, v]) => `${k} ${fmt(v, 2)}`).join(", ")} MB, fds ${tree.fds}, threads ${tree.threads}; ${processLine(procs)}`);
    }
    heapDiff = (await heapDiffAt(n, agent.page, heapState)) ?? heapDiff;
  }
  const first = rows.find((r) => r.session >= 5) ?? rows[0], last = rows.at(-1);
  const perProcess = perProcessGrowth(first, last);
  const growth = last.rss_mb - first.rss_mb;
  // Single readings catch the agent and the overlay at one of their levels; the fitted line says where they head.
  const fitted = rows.filter((r) => r.session >= first.session);
  const fit = (ys) => +fmt(slope(fitted.map((r) => r.session), ys) * (last.session - first.session));
  const mbOf = (r, pid) => r.processes.find((p) => p.pid === pid)?.rss_mb;
  const fittedGrowth = {
    rss: fit(fitted.map((r) => r.rss_mb)),
    ...Object.fromEntries(perProcess.filter((p) => fitted.every((r) => mbOf(r, p.pid) !== undefined)).map((p) => [`${p.kind} ${p.pid}`, fit(fitted.map((r) => mbOf(r, p.pid)))])),
  };
  const summary = {
    mode: "background sessions", sessions: SESSIONS, toasts, rows, rss_growth_mb: +fmt(growth), fitted_growth_mb: fittedGrowth, pss_growth_mb: +fmt(last.pss_mb - first.pss_mb),
    rss_after_gc_growth_mb: +fmt(last.rss_after_gc_mb - first.rss_after_gc_mb), per_process: perProcess, heap_growth: heapDiff, goals: { rss_growth_le_10mb: growth <= 10 },
  };
  if (values.json) console.log(JSON.stringify(summary));
  else {
    console.log(`rss growth from session ${first.session} to ${last.session}: ${fmt(growth)} MB (goal ≤ 10 MB: ${growth <= 10 ? "met" : "missed"}); after a collection ${fmt(summary.rss_after_gc_growth_mb)} MB; pss ${fmt(summary.pss_growth_mb)} MB`);
    console.log(`per process: ${growthLine(perProcess)}`);
    console.log(`along the fitted line: ${Object.entries(fittedGrowth).map(([k, v]) => `${k === "rss" ? "tree" : k} ${v >= 0 ? "+" : ""}${fmt(v)}`).join(", ")} MB`);
  }
  if (values.smaps && maps.first) {
    for (const [p, rows] of Object.entries(mappingGrowth(maps.first, maps.last))) {
      console.log(`${labels.get(+p) ?? processKind(+p)} ${p}, mappings that changed most (rss kB):`);
      for (const m of rows) console.log(`  ${m.range} ${m.size_kb} kB ${m.name}: ${m.growth_kb >= 0 ? "+" : ""}${m.growth_kb}`);
    }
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
  const pages = { main: agent.page, ...(await sidePages(agent)) };
  const labels = await pageRenderers(pid, pages);
  const heapState = {};
  let heapDiff = null;
  const cold = figures(pid);
  const rows = [];
  // One baseline per state a session ends in: ended (즉시 종료) and waiting with the code (supporter left).
  const baseline = { ended: null, waiting: null };
  const off = [];
  let code = null;
  const pageCollects = await agent.page.eval("typeof gc === 'function'");
  console.log(`soak: ${SESSIONS} sessions on one agent (pid ${pid}; the page ${pageCollects ? "collects after each session" : "has no gc of its own"}); idle before the first: fds ${cold.fds}, threads ${cold.threads}, rss ${fmt(MB(cold.treeRssKb))} MB with ${cold.processes - 1} web view processes`);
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
      const heaps = await pageHeapsMb(pages);
      const procs = perProcessMb(pid, labels); // after the collection, like the heap
      const r = { ...procStats(pid), ...sumOf(procs) };
      const live = await liveObjects(agent);
      const row = {
        session: n, rss_mb: +fmt(MB(r.treeRssKb)), pss_mb: +fmt(MB(r.treePssKb)), agent_rss_mb: procs.find((p) => p.pid === pid)?.rss_mb ?? +fmt(MB(r.rssKb)), renderer_rss_mb: +fmt(largestChildMb(pid)), heap_mb: heaps.main, heaps_mb: heaps,
        fds: s.fds, threads: s.threads, pool_threads: s.threads - s.fixedThreads, processes: procs, live,
      };
      rows.push(row);
      if (!values.json) console.log(`session ${String(n).padStart(4)}: rss ${fmt(row.rss_mb)} MB, pss ${fmt(row.pss_mb)} MB (${processLine(procs)}), JS heaps ${Object.entries(heaps).map(([k, v]) => `${k} ${fmt(v, 2)}`).join(", ")} MB, fds ${s.fds}, threads ${s.threads} (${row.pool_threads} pool workers), ${state}; live ${Object.entries(live).map(([k, v]) => `${k} ${v}`).join(", ")}`);
    }
    heapDiff = (await heapDiffAt(n, agent.page, heapState)) ?? heapDiff;
  }
  const first = rows.find((r) => r.session >= 5) ?? rows[0], last = rows.at(-1);
  const growth = last.rss_mb - first.rss_mb;
  // Single readings swing by ±10 MB with the web view's caches; the fitted line says where it heads.
  const fitted = rows.filter((r) => r.session >= first.session);
  const fit = (key) => slope(fitted.map((r) => r.session), fitted.map((r) => r[key])) * (last.session - first.session);
  const b = (x) => x && { fds: x.fds, threads: x.fixedThreads };
  const summary = {
    mode: "sessions", sessions: SESSIONS, baseline: { ended: b(baseline.ended), waiting: b(baseline.waiting), idle: b(cold) },
    rows, sessions_off_baseline: off.length, off_baseline: off.slice(0, 10), rss_growth_mb: +fmt(growth), pss_growth_mb: +fmt(last.pss_mb - first.pss_mb),
    fitted_growth_mb: { rss: +fmt(fit("rss_mb")), pss: +fmt(fit("pss_mb")), agent: +fmt(fit("agent_rss_mb")), renderer: +fmt(fit("renderer_rss_mb")), heap: +fmt(fit("heap_mb"), 2) },
    per_process: perProcessGrowth(first, last), heap_growth: heapDiff,
    goals: { fds_threads_at_baseline: off.length === 0, rss_growth_le_10mb: growth <= 10 },
    peers_kept: Math.max(...rows.map((r) => r.live.RTCPeerConnection ?? 0)),
  };
  if (values.json) console.log(JSON.stringify(summary));
  else {
    console.log(`fds and threads back at the baseline after every session: ${off.length === 0 ? "yes" : `no, ${off.length} sessions off (${JSON.stringify(off.slice(0, 5))})`}`);
    console.log(`closed peers the page still held at a reading: ${summary.peers_kept === 0 ? "none" : `up to ${summary.peers_kept}`}`);
    console.log(`rss growth from session ${first.session} to ${last.session}: ${fmt(growth)} MB (goal ≤ 10 MB: ${growth <= 10 ? "met" : "missed"}); along the fitted line: ${fmt(fit("rss_mb"))} MB (agent ${fmt(fit("agent_rss_mb"))} MB, largest web view process ${fmt(fit("renderer_rss_mb"))} MB, JS heap ${fmt(fit("heap_mb"), 2)} MB); pss ${fmt(summary.pss_growth_mb)} MB`);
    console.log(`per process: ${growthLine(summary.per_process)}`);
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
