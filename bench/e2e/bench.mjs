// See bench/e2e/run. Options: --changes N (100), --anim-seconds S (10), --anim-fps F (30).
import { readFileSync, readdirSync } from "node:fs";
import { parseArgs } from "node:util";
import {
  LEFT, RIGHT, sleep, startAgent, startCanvas, startDevServer, startX, stopAll, viewerUrl, moveMainWindow,
} from "../../rig/env.mjs";
import { launchViewerBrowser, untilViewer, viewerSnapshot } from "../../rig/browser.mjs";

const { values } = parseArgs({ options: { changes: { type: "string", default: "100" }, "anim-seconds": { type: "string", default: "10" }, "anim-fps": { type: "string", default: "30" } } });
const CHANGES = Number(values.changes), ANIM_S = Number(values["anim-seconds"]), ANIM_FPS = Number(values["anim-fps"]);
const TICK_MS = 1000 / 100; // USER_HZ on Linux

/** utime + stime in ms of a process, and of it with all its descendants. */
function cpuMs(pid) {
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
  let tree = 0;
  const inTree = (p) => { for (let q = p; q > 1; q = stats.get(q)?.ppid ?? 0) if (q === pid) return true; return false; };
  for (const [p, s] of stats) if (inTree(p)) tree += s.cpu;
  return { own, tree };
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

async function main() {
  await startX();
  await startDevServer(["--quiet"]);
  const screen = await startCanvas(LEFT, "bench-screen");
  await screen.pattern(1);
  const agent = await startAgent();
  // The agent's own window goes to the other monitor, out of the shared picture.
  moveMainWindow(() => [RIGHT.x + 100, RIGHT.y + 100]);
  const page = agent.page;
  await page.clickButton("지원 받기");
  const code = (await page.waitFor(`(() => { const c = document.querySelector(".code")?.textContent ?? ""; return /^\\d{4} \\d{4}$/.test(c) && c; })()`, { timeout: 30_000 })).replace(" ", "");
  const browser = await launchViewerBrowser();
  const viewer = await browser.newPage({ viewport: { width: 1600, height: 1100 } });
  await viewer.goto(viewerUrl({ code, name: "bench", org: "bench" }));
  await page.waitFor(`[...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "접속 승인")`, { timeout: 30_000 });
  await page.clickButton("접속 승인");
  await untilViewer(viewer, "frames", (s) => s.state === "live" && s.frames > 0, 45_000);
  await sleep(2000);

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
  const c0 = cpuMs(agent.proc.child.pid);
  const t0 = Date.now();
  const drawn = await screen.anim(ANIM_FPS, ANIM_S);
  const secs = (Date.now() - t0) / 1000;
  const s1 = await viewerSnapshot(viewer);
  const c1 = cpuMs(agent.proc.child.pid);
  const frames = s1.frames - s0.frames;
  const kbps = ((s1.stats.bytes - s0.stats.bytes) * 8) / 1000 / secs;

  const f = (v) => (v === undefined ? "–" : v.toFixed(1));
  console.log("");
  console.log(`bench e2e: shared monitor ${LEFT.width}x${LEFT.height}, ${CHANGES} single-tile changes, ${ANIM_S} s animation at ${ANIM_FPS} fps drawn (${drawn} drawn)`);
  console.log(`glass-to-glass delay: median ${f(quantile(delays, 0.5))} ms, p95 ${f(quantile(delays, 0.95))} ms, min ${f(Math.min(...delays))} ms, max ${f(Math.max(...delays))} ms (${delays.length} measured, ${missed} missed)`);
  console.log(`full-screen animation: ${(frames / secs).toFixed(1)} fps at the viewer, ${kbps.toFixed(0)} kbit/s`);
  // Ratios against what the agent's own pacing allows: one capture every 66 ms at most.
  const capturePeriod = 66;
  console.log(`ratios: median delay / capture period ${(quantile(delays, 0.5) / capturePeriod).toFixed(2)}, viewer fps / capture ceiling ${((frames / secs) / (1000 / capturePeriod)).toFixed(2)}, viewer fps / drawn fps ${((frames / secs) / (drawn / ANIM_S)).toFixed(2)}`);
  console.log(`agent CPU per frame: ${((c1.own - c0.own) / Math.max(1, frames)).toFixed(1)} ms (agent process), ${((c1.tree - c0.tree) / Math.max(1, frames)).toFixed(1)} ms (with its web view processes)`);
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
