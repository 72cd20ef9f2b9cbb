// The demo's body; see tools/demo/run. --interactive: serve on the real display until Ctrl-C.
// --scripted: private X server, one scripted session, screenshots in out/demo-<time>/, then serve.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";
import {
  HTTP_URL, LEFT, LOG_DIR, ROOT, agentPath, grabScreen, mainView, ppm, sleep, startAgent, startCanvas, startDevServer, startProcess, startX, stopAll, moveMainWindow,
} from "../../rig/env.mjs";
import { launchViewerBrowser, untilViewer, viewerSnapshot } from "../../rig/browser.mjs";

const scripted = process.argv.includes("--scripted");
const say = (line) => console.log(`demo: ${line}`);
const viewerPage = `${HTTP_URL}/viewer/`;

function stamp() {
  const d = new Date();
  const p = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}-${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}`;
}

function waitForCtrlC() {
  return new Promise((resolve) => {
    for (const sig of ["SIGINT", "SIGTERM"]) process.once(sig, resolve);
  });
}

function writePng(path, img) {
  const raw = `${path}.ppm`;
  writeFileSync(raw, ppm(img));
  try {
    execFileSync("convert", [raw, path], { stdio: "ignore" });
    execFileSync("rm", ["-f", raw]);
    return path;
  } catch {
    return raw;
  }
}

async function interactive() {
  await startDevServer();
  const agent = startProcess("agent", agentPath(), []);
  say(`agent started (${relative(ROOT, agentPath())}); its window is on ${process.env.DISPLAY}`);
  say(`viewer: ${viewerPage}  (open it in a browser on this machine, enter the code the agent shows)`);
  say("press Ctrl-C to stop");
  let stopping = false;
  await Promise.race([waitForCtrlC().then(() => { stopping = true; }), agent.exitPromise.then(() => { if (!stopping) say("the agent was closed"); })]);
}

async function scriptedSession() {
  const X = await startX();
  say(`private X server ${X.display}: two monitors, ${LEFT.width}x${LEFT.height} primary and 1920x1080`);
  await startDevServer();
  const screen = await startCanvas(LEFT, "demo-screen");
  await screen.pattern(2);
  const agent = await startAgent();
  const page = agent.page;
  // Keep the agent's window on the shared monitor's right half, like a customer watching along.
  moveMainWindow((w) => [LEFT.x + LEFT.width - w.width - 40, LEFT.y + 40]);
  say(`viewer: ${viewerPage}  (reachable inside this demo's network namespace only)`);
  if (process.env.VISTELO_DEMO_NO_SESSION === "1") return;

  const browser = await launchViewerBrowser();
  const viewer = await browser.newPage({ viewport: { width: 1400, height: 940 } });
  await viewer.goto(viewerPage);
  await page.clickButton("지원 받기");
  const code = (await page.waitFor(`(() => { const c = document.querySelector(".code")?.textContent ?? ""; return /^\\d{4} \\d{4}$/.test(c) && c; })()`, { timeout: 30_000, what: "an access code" })).replace(" ", "");
  say(`access code ${code}`);
  await viewer.fill("#code-input", code);
  await viewer.fill("#name-input", "데모 지원자");
  await viewer.click("#join-button");
  await page.waitFor(`[...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "접속 승인")`, { timeout: 30_000, what: "the join request" });
  say(`the agent shows: ${(await mainView(page)).status}`);
  await page.clickButton("접속 승인");
  await untilViewer(viewer, "the first frame", (s) => s.state === "live" && s.frames > 0, 45_000);
  say("approved; the screen is streaming");

  // Some motion on the shared screen, then the viewer's own figures over that one period. The
  // viewer's picture is taken during the motion, so its header's rolling rate belongs to it too.
  const before = await viewerSnapshot(viewer);
  const t0 = Date.now();
  const animation = screen.anim(20, 6);
  await sleep(5000);
  const viewerShot = await viewer.screenshot();
  await animation;
  const after = await viewerSnapshot(viewer);
  const secs = (Date.now() - t0) / 1000;
  const frames = after.frames - before.frames;
  const fps = frames / secs;
  const kbps = ((after.stats.bytes - before.stats.bytes) * 8) / 1000 / secs;
  await screen.pattern(3);
  await sleep(1500);

  const dir = join(ROOT, "out", `demo-${stamp()}`);
  mkdirSync(dir, { recursive: true });
  await page.screenshot(join(dir, "agent-window.png"));
  writeFileSync(join(dir, "viewer.png"), viewerShot);
  const desktop = writePng(join(dir, "x-display.png"), await grabScreen());
  writeFileSync(join(dir, "summary.txt"), [
    `code ${code}`,
    `during a ${secs.toFixed(1)} s full-screen animation of ${LEFT.width}x${LEFT.height}:`,
    `  ${frames} frames, ${fps.toFixed(1)} fps, ${kbps.toFixed(0)} kbit/s`,
    `  viewer median latency ${after.stats.latencyMedianMs ?? "–"} ms`,
    "viewer.png was taken during the animation; agent-window.png and x-display.png after it",
    "",
  ].join("\n"));
  say(`screenshots in ${relative(ROOT, dir)}/: agent-window.png, viewer.png, ${relative(dir, desktop)}`);
  say(`summary over the ${secs.toFixed(1)} s animation: code ${code}, ${frames} frames, ${fps.toFixed(1)} fps, ${kbps.toFixed(0)} kbit/s, viewer latency ${after.stats.latencyMedianMs ?? "–"} ms`);
  say("the session stays up; press Ctrl-C to stop");
}

try {
  if (scripted) {
    await scriptedSession();
    say(`logs in ${relative(ROOT, LOG_DIR)}`);
    await waitForCtrlC();
  } else {
    await interactive();
  }
} catch (err) {
  console.error(`demo: ${err.message}`);
  say(`logs in ${relative(ROOT, LOG_DIR)}`);
  process.exitCode = 1;
} finally {
  say("stopping");
  await stopAll();
}
