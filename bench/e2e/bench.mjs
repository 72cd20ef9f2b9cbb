// See bench/e2e/run. Options: --changes N (100), --anim-seconds S (10), --anim-fps F (30),
// --still-seconds S (10), --monitor WxH (1440x900: the shared monitor's size, e.g. 3840x2160).
// BENCH_TRACE=1 adds a summary of the agent page's frames, acks and getStats calls during the
// animation; BENCH_TRACE=raw also every event of its first 400.
import { readFileSync, readdirSync } from "node:fs";
import { parseArgs } from "node:util";
import {
  LEFT, RIGHT, setPrimarySize, sleep, startAgent, startCanvas, startDevServer, startX, stopAll, viewerUrl, moveMainWindow,
} from "../../rig/env.mjs";
import { cpuMs } from "./cpu.mjs";
import { launchViewerBrowser, untilViewer, viewerSnapshot } from "../../rig/browser.mjs";

const { values } = parseArgs({ options: { changes: { type: "string", default: "100" }, "anim-seconds": { type: "string", default: "10" }, "anim-fps": { type: "string", default: "30" }, "still-seconds": { type: "string", default: "10" }, monitor: { type: "string", default: "1440x900" } } });
const CHANGES = Number(values.changes), ANIM_S = Number(values["anim-seconds"]), ANIM_FPS = Number(values["anim-fps"]);
const STILL_S = Number(values["still-seconds"]);
const MONITOR = /^(\d+)x(\d+)$/.exec(values.monitor);
if (!MONITOR) throw new Error(`--monitor takes WxH, not ${values.monitor}`);

/** Context switches (voluntary + involuntary) of each thread of a process, by thread id, with its name. */
function switchesByThread(pid) {
  const out = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const status = readFileSync(`/proc/${pid}/task/${tid}/status`, "utf8");
      const n = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+)`, "m"))?.[1] ?? 0);
      const name = status.match(/^Name:\s+(.*)$/m)?.[1] ?? "?";
      out.set(tid, { name, switches: n("voluntary_ctxt_switches") + n("nonvoluntary_ctxt_switches") });
    } catch {
      // the thread ended
    }
  }
  return out;
}

/** Wake-ups a second of a process's threads over `seconds`, in all and by thread name. */
async function wakeupsPerSecond(pid, seconds) {
  const before = switchesByThread(pid);
  await sleep(seconds * 1000);
  const after = switchesByThread(pid);
  const byName = new Map();
  let total = 0;
  const own = after.get(String(pid))?.name;
  for (const [tid, { name, switches }] of after) {
    const d = switches - (before.get(tid)?.switches ?? 0);
    total += d;
    // Our own threads carry the program's name: each is told apart by its id (the main thread's is the pid).
    const key = name !== own ? name : tid === String(pid) ? `${name} (main)` : `${name} ${tid}`;
    byName.set(key, (byName.get(key) ?? 0) + d);
  }
  // Every one of our threads, and the busiest of the web engine's.
  const sorted = [...byName].sort((a, b) => b[1] - a[1]);
  const top = [...sorted.filter(([k, d]) => k.startsWith(own) && d > 0), ...sorted.filter(([k, d]) => !k.startsWith(own) && d > 0).slice(0, 6)]
    .map(([name, d]) => `${name} ${(d / seconds).toFixed(1)}`).join(", ");
  return { total: total / seconds, top };
}


// BENCH_TRACE: in the agent's page, each message put on "frames" (time, bytes, bufferedAmount right
// after), each frame_ack as it leaves for the shell (time, congested) and each getStats call's time.
const TRACE_HOOK = `() => {
  const t = window.__trace = { sends: [], acks: [], stats: [] };
  const send = RTCDataChannel.prototype.send;
  RTCDataChannel.prototype.send = function (d) {
    const r = send.call(this, d);
    if (this.label === "frames") t.sends.push([performance.now(), d.byteLength, this.bufferedAmount]);
    return r;
  };
  const getStats = RTCPeerConnection.prototype.getStats;
  RTCPeerConnection.prototype.getStats = function (...a) {
    const t0 = performance.now();
    const p = getStats.apply(this, a);
    p.then((r) => {
      t.stats.push(performance.now() - t0);
      let wire = 0;
      r.forEach((x) => { if (x.type === "transport") wire += x.bytesSent ?? 0; });
      (t.wire ??= []).push([t0, performance.now(), wire]);
    }, () => {});
    return p;
  };
  const transport = window.qt.webChannelTransport;
  const post = transport.send.bind(transport);
  transport.send = (m) => {
    if (typeof m === "string" && m.includes("frame_ack")) t.acks.push([performance.now(), m.includes("true")]);
    return post(m);
  };
}`;

/** The trace of one stretch: per frame the time from its last message to its last ack, the flags,
 * the buffer after its first message, and the time between frames; getStats' own time. */
function traceSummary({ sends, acks, stats }) {
  const frames = [];
  for (const [at, bytes, buffered] of sends) {
    const f = frames[frames.length - 1];
    if (f && at - f.last <= 8) { f.last = at; f.n++; f.bytes += bytes; } else frames.push({ first: at, last: at, n: 1, bytes, buffered });
  }
  let k = 0;
  const ackWait = [], gaps = [], flags = { congested: 0, free: 0 };
  frames.forEach((f, i) => {
    const mine = acks.slice(k, k + f.n);
    k += f.n;
    if (mine.length === f.n) ackWait.push(mine[mine.length - 1][0] - f.last);
    for (const [, c] of mine) flags[c ? "congested" : "free"]++;
    if (i > 0) gaps.push(f.first - frames[i - 1].first);
  });
  const q = (xs, p) => (xs.length ? quantile(xs, p).toFixed(1) : "–");
  return `${frames.length} frames; ack after the last message median ${q(ackWait, 0.5)} ms, p95 ${q(ackWait, 0.95)}; ` +
    `frame to frame median ${q(gaps, 0.5)} ms, p95 ${q(gaps, 0.95)}; acks congested ${flags.congested}, free ${flags.free}; ` +
    `buffer after a frame's first message median ${q(frames.map((f) => f.buffered), 0.5)} B; getStats calls ${stats.length}, median ${q(stats, 0.5)} ms, p95 ${q(stats, 0.95)}`;
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

async function main() {
  setPrimarySize(Number(MONITOR[1]), Number(MONITOR[2]));
  await startX();
  await startDevServer(["--quiet"]);
  const screen = await startCanvas(LEFT, "bench-screen");
  await screen.pattern(1);
  const agent = await startAgent();
  // The agent's own window goes to the other monitor, out of the shared picture.
  moveMainWindow(() => [RIGHT.x + 100, RIGHT.y + 100]);
  const page = agent.page;
  if (process.env.BENCH_TRACE) await page.eval(`(${TRACE_HOOK})()`);
  await page.clickButton("지원 받기");
  const code = (await page.waitFor(`(() => { const c = document.querySelector(".code")?.textContent ?? ""; return /^\\d{4} \\d{4}$/.test(c) && c; })()`, { timeout: 30_000 })).replace(" ", "");
  const browser = await launchViewerBrowser();
  const viewer = await browser.newPage({ viewport: { width: 1600, height: 1100 } });
  await viewer.goto(viewerUrl({ code, name: "bench", org: "bench" }));
  await page.waitFor(`[...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "접속 승인")`, { timeout: 30_000 });
  await page.clickButton("접속 승인");
  await untilViewer(viewer, "frames", (s) => s.state === "live" && s.frames > 0, 45_000);
  await sleep(2000);

  // 0. A still screen in a live session: how often the agent's threads wake (context switches).
  const still = STILL_S > 0 ? await wakeupsPerSecond(agent.proc.child.pid, STILL_S) : null;

  // 1. Glass to glass: one 64x64 tile changes; the delay runs from the X server having drawn it to
  // the viewer having painted a tile that covers it. Both clocks are this machine's.
  const delays = [];
  let missed = 0;
  for (let i = 0; i < CHANGES; i++) {
    const tx = 64 * (1 + (i * 7) % 20), ty = 64 * (1 + (i * 3) % 12);
    const colour = ((i * 0x3a5f17) & 0xffffff).toString(16).padStart(6, "0");
    const drawnAt = await screen.fill(tx, ty, 64, 64, colour);
    const painted = await viewer.waitForFunction(([tx, ty, drawnAt]) => {
      const log = window.__viewer.paintLog;
      for (let k = log.length - 1; k >= 0 && log[k].paintedAt >= drawnAt; k--) {
        const r = log[k];
        if (r.arrivedAt >= drawnAt && r.tiles.some(([x, y, w, h]) => x <= tx + 32 && tx + 32 < x + w && y <= ty + 32 && ty + 32 < y + h)) return r.paintedAt;
      }
      return false;
    }, [tx, ty, drawnAt], { timeout: 5000, polling: 2 }).then((h) => h.jsonValue()).catch(() => null);
    if (painted === null) missed++;
    else delays.push(painted - drawnAt);
    await sleep(120 + (i % 5) * 17); // off the capture's 66 ms rhythm
  }

  // 2. A full-screen animation: fps and bitrate at the viewer, the agent's CPU per frame.
  const s0 = await viewerSnapshot(viewer);
  if (process.env.BENCH_TRACE) await page.eval("(() => { const t = window.__trace; t.sends = []; t.acks = []; t.stats = []; })()");
  const c0 = cpuMs(agent.proc.child.pid);
  const t0 = Date.now();
  const drawn = await screen.anim(ANIM_FPS, ANIM_S);
  const secs = (Date.now() - t0) / 1000;
  const s1 = await viewerSnapshot(viewer);
  const c1 = cpuMs(agent.proc.child.pid);
  const frames = s1.frames - s0.frames;
  const kbps = ((s1.stats.bytes - s0.stats.bytes) * 8) / 1000 / secs;

  // 3. The same animation once the transport's counters fail for good mid-session (the page's getStats
  // rejects from now on): pacing falls back to the channel's buffer, and the page says so once.
  await page.eval(`(() => {
    const lines = window.__benchWarnings = [];
    const warn = console.warn;
    console.warn = (...a) => { lines.push(a.join(" ")); warn.apply(console, a); };
    RTCPeerConnection.prototype.getStats = function () { return Promise.reject(new Error("getStats fails (benchmark)")); };
  })()`);
  await sleep(1000);
  const f0 = await viewerSnapshot(viewer);
  const fc0 = cpuMs(agent.proc.child.pid);
  const tf = Date.now();
  await screen.anim(ANIM_FPS, ANIM_S);
  const faultSecs = (Date.now() - tf) / 1000;
  const f1 = await viewerSnapshot(viewer);
  const fc1 = cpuMs(agent.proc.child.pid);
  const faultFrames = f1.frames - f0.frames;
  const faultFps = faultFrames / faultSecs;
  const warnings = await page.eval("window.__benchWarnings");

  const f = (v) => (v === undefined ? "–" : v.toFixed(1));
  console.log("");
  console.log(`bench e2e: shared monitor ${LEFT.width}x${LEFT.height}, ${CHANGES} single-tile changes, ${ANIM_S} s animation at ${ANIM_FPS} fps drawn (${drawn} drawn)`);
  if (still) console.log(`still screen, ${STILL_S} s: ${still.total.toFixed(1)} wake-ups/s of the agent's threads (by thread: ${still.top})`);
  console.log(`glass-to-glass delay: median ${f(quantile(delays, 0.5))} ms, p95 ${f(quantile(delays, 0.95))} ms, min ${f(Math.min(...delays))} ms, max ${f(Math.max(...delays))} ms (${delays.length} measured, ${missed} missed)`);
  console.log(`full-screen animation: ${(frames / secs).toFixed(1)} fps at the viewer, ${kbps.toFixed(0)} kbit/s`);
  // Ratios against what the agent's own pacing allows: one capture every 66 ms at most.
  const capturePeriod = 66;
  console.log(`ratios: median delay / capture period ${(quantile(delays, 0.5) / capturePeriod).toFixed(2)}, viewer fps / capture ceiling ${((frames / secs) / (1000 / capturePeriod)).toFixed(2)}, viewer fps / drawn fps ${((frames / secs) / (drawn / ANIM_S)).toFixed(2)}`);
  const perFrame = (a, b, n, k) => ((b[k] - a[k]) / Math.max(1, n)).toFixed(1);
  console.log(`agent CPU per frame: ${perFrame(c0, c1, frames, "own")} ms (agent process), ${perFrame(c0, c1, frames, "renderer")} ms (its renderers), ${perFrame(c0, c1, frames, "tree")} ms (with all its web view processes)`);
  console.log(`with getStats failing from then on: ${faultFps.toFixed(1)} fps at the viewer, ${(faultFps / (frames / secs)).toFixed(2)} of the healthy rate; agent CPU per frame ${((fc1.own - fc0.own) / Math.max(1, faultFrames)).toFixed(1)} ms (${((fc1.tree - fc0.tree) / Math.max(1, faultFrames)).toFixed(1)} ms with its web view); the page said ${JSON.stringify(warnings)}`);
  if (process.env.BENCH_TRACE) {
    const tr = await page.eval("window.__trace");
    console.log(`trace of the animation: ${traceSummary(tr)}`);
    if (process.env.BENCH_TRACE === "raw") {
      const t0 = tr.sends[0]?.[0] ?? 0;
      const ev = [...tr.sends.map(([t, b, q]) => [t, `send ${b} buffered ${q}`]), ...tr.acks.map(([t, c]) => [t, `ack ${c}`]), ...(tr.wire ?? []).map(([a, b, w]) => [b, `wire ${w} (asked ${(a - t0).toFixed(1)})`])].sort((x, y) => x[0] - y[0]);
      for (const [t, what] of ev.slice(0, 400)) console.log(`${(t - t0).toFixed(1)} ${what}`);
    }
  }
  await browser.close();
}

try {
  await main();
} catch (err) {
  console.error(`bench: ${err.stack ?? err}`);
  process.exitCode = 1;
} finally {
  await stopAll();
}
