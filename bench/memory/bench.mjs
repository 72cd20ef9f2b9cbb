// See bench/memory/run. Options: --json (one object on stdout), --settle S (10: the idle agent's time
// to settle), --anim-seconds S (12), --wakeup-seconds S (10); --chromium-flags "..." (for trying
// the web engine's switches: QTWEBENGINE_CHROMIUM_FLAGS of the agent).
import { parseArgs } from "node:util";
import { LEFT, RIGHT, sleep, startAgent, startCanvas, startDevServer, startX, stopAll, viewerUrl, moveMainWindow, agentPath } from "../../rig/env.mjs";
import { launchViewerBrowser, untilViewer, viewerSnapshot } from "../../rig/browser.mjs";
import { contextSwitches, treeMemory, wakeupsPerSecond } from "./pages.mjs";

const { values } = parseArgs({
  options: {
    json: { type: "boolean", default: false },
    settle: { type: "string", default: "10" },
    "anim-seconds": { type: "string", default: "12" },
    "wakeup-seconds": { type: "string", default: "10" },
    "chromium-flags": { type: "string" },
  },
});
const SETTLE_S = Number(values.settle), ANIM_S = Number(values["anim-seconds"]), WAKE_S = Number(values["wakeup-seconds"]);
const say = (line) => { if (!values.json) console.log(line); else console.error(line); };

async function main() {
  await startX();
  await startDevServer(["--quiet"]);
  const screen = await startCanvas(LEFT, "bench-memory-screen");
  await screen.pattern(1);
  const flags = values["chromium-flags"];
  const agent = await startAgent(flags ? { env: { QTWEBENGINE_CHROMIUM_FLAGS: flags } } : {});
  const pid = agent.proc.child.pid;
  moveMainWindow(() => [RIGHT.x + 100, RIGHT.y + 100]);
  const page = agent.page;

  // Idle: the main window shown, no code asked for.
  await sleep(SETTLE_S * 1000);
  const idle = treeMemory(pid);
  say(`idle: ${idle.distinct_mb} MB distinct, ${idle.pss_mb} MB PSS`);

  // Live on a still screen: the session approved, the first frames sent, nothing changing since.
  await page.clickButton("지원 받기");
  const code = (await page.waitFor(`(() => { const c = document.querySelector(".code")?.textContent ?? ""; return /^\\d{4} \\d{4}$/.test(c) && c; })()`, { timeout: 30_000 })).replace(" ", "");
  const browser = await launchViewerBrowser();
  try {
    const viewer = await browser.newPage({ viewport: { width: 1600, height: 1100 } });
    await viewer.goto(viewerUrl({ code, name: "bench", org: "bench" }));
    await page.waitFor(`[...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "접속 승인")`, { timeout: 30_000 });
    await page.clickButton("접속 승인");
    await untilViewer(viewer, "frames", (s) => s.state === "live" && s.frames > 0, 45_000);
    await sleep(3000);
    const f0 = (await viewerSnapshot(viewer)).frames;
    const before = contextSwitches(pid);
    const t0 = performance.now();
    await sleep(WAKE_S * 1000);
    const wakeups = wakeupsPerSecond(before, contextSwitches(pid), (performance.now() - t0) / 1000);
    const stillFrames = (await viewerSnapshot(viewer)).frames - f0;
    const live_still = treeMemory(pid);
    say(`live, still screen: ${live_still.distinct_mb} MB distinct, ${live_still.pss_mb} MB PSS; ${wakeups.total} wake-ups/s (${stillFrames} frames meanwhile)`);

    // A full-screen animation: sampled a few times from its second quarter on; the largest counts.
    const a0 = (await viewerSnapshot(viewer)).frames;
    const drawing = screen.anim(30, ANIM_S);
    const samples = [];
    await sleep((ANIM_S * 1000) / 4);
    for (let i = 0; i < 3; i++) {
      samples.push(treeMemory(pid));
      await sleep((ANIM_S * 1000) / 6);
    }
    await drawing;
    const animation = { ...samples.reduce((a, b) => (b.distinct_mb > a.distinct_mb ? b : a)), viewer_frames: (await viewerSnapshot(viewer)).frames - a0 };
    say(`animation: ${animation.distinct_mb} MB distinct, ${animation.pss_mb} MB PSS (${animation.viewer_frames} frames at the viewer)`);

    const result = {
      agent: agentPath().replace(/^.*\/build\//, "build/"),
      ...(flags ? { chromium_flags: flags } : {}),
      idle,
      live_still,
      animation,
      still_wakeups_per_s: wakeups.total,
      still_wakeups: { ...wakeups, frames_meanwhile: stillFrames },
    };
    if (values.json) console.log(JSON.stringify(result));
    else console.log(JSON.stringify(result, null, 2));
  } finally {
    await browser.close();
  }
}

try {
  await main();
} catch (err) {
  console.error(`memory bench: ${err.stack ?? err}`);
  process.exitCode = 1;
} finally {
  await stopAll();
}
