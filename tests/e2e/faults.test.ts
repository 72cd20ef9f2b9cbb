// Faults in the middle of a live session: the signaling server killed, the peer path cut, the link
// between the agent's and the viewer's hosts cut, the shared monitor unplugged, the X server gone (and absent at start). Each must end in a clean teardown or a
// session that goes on, never in leftovers.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, test, type Browser, type Page } from "@playwright/test";
import { digits, launchAgent, moveMainWindowToPrimary, TEXT, TITLE_OVERLAY, type Agent } from "../../rig/agent.ts";
import { skipWithoutParts } from "./parts.ts";
import {
  alive, cutUdp, deleteMonitor, LEFT, LOG_DIR, monitorNames, ownThreads, pickMonitor, pidListeningOn, processTree, procStats, RIGHT, setMonitor, SIGNAL_PORT,
  sleep, startAgent, startCanvas, startX, stopProcess, windowsNamed,
} from "../../rig/env.mjs";
import { runOnFreshLink } from "../../rig/link/place.mjs";
import { openViewer, penStroke, snapshot, untilViewer } from "../../rig/viewer.ts";

type Canvas = Awaited<ReturnType<typeof startCanvas>>;

let agent: Agent | undefined;
let canvases: Canvas[] = [];
let viewers: Page[] = [];

test.beforeEach(() => skipWithoutParts());
test.afterEach(async () => {
  await agent?.screenshot(`faults-${test.info().title.replace(/\W+/g, "-")}`);
  for (const v of viewers) await v.close().catch(() => undefined);
  await agent?.stop();
  for (const c of canvases) await c.stop();
  agent = undefined;
  canvases = [];
  viewers = [];
});

const shown = (title: string) => windowsNamed(title).find((w) => w.mapState === "IsViewable") ?? null;

async function canvasOn(rect: typeof LEFT, seed: number): Promise<Canvas> {
  const c = await startCanvas(rect, `faults-canvas-${seed}`);
  canvases.push(c);
  await c.pattern(seed);
  return c;
}

/** Code, join, the monitor picked, approval, first frames: a live session. */
async function liveSession(browser: Browser, a: Agent, monitor: string): Promise<{ viewer: Page; code: string }> {
  await a.page.clickButton("지원 받기");
  const code = digits((await a.until("a code", (v) => /^\d{4} \d{4}$/.test(v.code ?? ""))).code);
  const viewer = await openViewer(browser, { code, name: "최지원", org: "장애 대응" });
  viewers.push(viewer);
  await a.until("the join request", (v) => v.buttons.some((b) => b.text === "접속 승인"));
  await pickMonitor(a.page, monitor);
  await a.page.clickButton("접속 승인");
  await untilViewer(viewer, "live with frames", (s) => s.state === "live" && s.frames > 0 && s.channels.frames === "open", 45_000);
  return { viewer, code };
}


/** Draws changes on a monitor for a while, so that a capture of it would have something to send. */
async function keepDrawing(c: Canvas, ms: number): Promise<void> {
  const end = Date.now() + ms;
  for (let i = 0; Date.now() < end; i++) {
    await c.fill(64 * (i % 12), 64 * ((i * 5) % 8), 128, 128, i % 2 ? "ff8800" : "0088ff");
    await sleep(150);
  }
}

test("the dev server killed mid-session: lost text, a complete teardown, then a new session on the restarted server", async ({ browser }) => {
  const screen = await canvasOn(RIGHT, 3);
  agent = await launchAgent();
  moveMainWindowToPrimary(agent);
  const pid = agent.proc.child.pid!;
  await sleep(1000);
  const idleThreads = ownThreads(pid);
  const { viewer } = await liveSession(browser, agent, "화면 2 · 1920×1080");
  await penStroke(viewer, { y: 0.6, from: 0.2, to: 0.5, steps: 8 });
  await expect.poll(() => shown(TITLE_OVERLAY) !== null, { timeout: 15_000 }).toBe(true);
  // The capture thread and the stream thread run beside the idle ones.
  expect(ownThreads(pid)).toBeGreaterThanOrEqual(idleThreads + 2);
  console.log(`e2e: the agent's own threads: ${idleThreads} idle, ${ownThreads(pid)} live`);

  const server = pidListeningOn(SIGNAL_PORT);
  expect(server).not.toBeNull();
  process.kill(server!, "SIGKILL");
  const v = await agent.until("the lost connection", (v) => v.status === TEXT.lost, 20_000);
  expect(v.code).toBe("--------");
  expect(v.buttons).toEqual([{ text: "지원 받기", disabled: false }]);
  // The peer link does not go through the server; only the agent's teardown closes it.
  await untilViewer(viewer, "closed channels", (s) => Object.values(s.channels).every((c) => c === "closed"), 20_000);
  await expect.poll(() => shown(TITLE_OVERLAY) !== null, { timeout: 10_000 }).toBe(false);
  await expect.poll(() => ownThreads(pid), { timeout: 10_000, message: "capture and stream threads end" }).toBe(idleThreads);
  const count = (await snapshot(viewer)).messages;
  await keepDrawing(screen, 1500);
  expect((await snapshot(viewer)).messages).toBe(count);

  // The run's keeper restarts the server; a new code and a new session work there.
  await expect.poll(() => { const p = pidListeningOn(SIGNAL_PORT); return p !== null && p !== server; }, { timeout: 20_000 }).toBe(true);
  const again = await liveSession(browser, agent, "화면 2 · 1920×1080");
  expect(again.code).toMatch(/^\d{8}$/);
  const before = (await snapshot(again.viewer)).messages;
  await screen.fill(300, 300, 128, 128, "00ff00");
  await untilViewer(again.viewer, "a delta frame", (s) => s.messages > before, 15_000);
});

// The data path lost for 30 s while signaling stays up (agent and viewer share the run's namespace and
// only UDP is dropped): the peer goes disconnected (and maybe failed, which makes the agent restart ICE
// once, its offer crossing at once); nothing tears the session down, and once the path is back the
// stream resumes on the same session. Ending it afterwards leaves nothing behind.
const RESTARTING = "연결이 지연되고 있어 경로를 다시 찾는 중입니다…";
test("the peer path cut for 30 s mid-session: the session stays, the stream resumes, and its end leaves nothing", async ({ browser }) => {
  test.setTimeout(180_000);
  const screen = await canvasOn(RIGHT, 6);
  agent = await launchAgent();
  moveMainWindowToPrimary(agent);
  const pid = agent.proc.child.pid!;
  await sleep(1000);
  const idleThreads = ownThreads(pid);
  const { viewer, code } = await liveSession(browser, agent, "화면 2 · 1920×1080");
  const seen = { agentStatus: new Set<string>(), agentButtons: new Set<string>(), agentCode: new Set<string>(), viewerState: new Set<string>(), viewerPeer: new Set<string>() };
  const sample = async () => {
    const v = await agent!.view();
    const s = await snapshot(viewer);
    seen.agentStatus.add(v.status ?? "");
    seen.agentButtons.add(v.buttons.map((b) => b.text).join());
    seen.agentCode.add(digits(v.code));
    seen.viewerState.add(s.state);
    seen.viewerPeer.add(`${s.peer?.connectionState}/${s.peer?.iceConnectionState}`);
  };
  const restore = cutUdp();
  try {
    const end = Date.now() + 30_000;
    for (let i = 0; Date.now() < end; i++) {
      await screen.fill(64 * (i % 20), 64 * ((i * 3) % 14), 128, 128, i % 2 ? "ffcc00" : "3300ff");
      await sample();
      await sleep(400);
    }
  } finally {
    restore();
  }
  console.log(`e2e: during the cut: ${JSON.stringify(Object.fromEntries(Object.entries(seen).map(([k, v]) => [k, [...v]])))}`);
  // The peer noticed the cut, yet the session never left live on either side.
  expect([...seen.viewerPeer].some((p) => /disconnected|failed/.test(p))).toBe(true);
  expect([...seen.agentButtons]).toEqual(["즉시 종료"]);
  expect([...seen.agentCode]).toEqual([code]);
  expect([...seen.viewerState]).toEqual(["live"]);
  for (const st of seen.agentStatus) expect([TEXT.live, RESTARTING]).toContain(st);

  // The path is back: a change drawn now reaches the viewer on the same session.
  const before = (await snapshot(viewer)).messages;
  await screen.fill(640, 320, 256, 256, "00ff00");
  const s = await untilViewer(viewer, "frames after the outage", (s) => s.messages > before && s.peer?.connectionState === "connected", 60_000);
  expect(s.state).toBe("live");
  expect(Object.values(s.channels)).toEqual(["open", "open", "open", "open"]);
  expect((await agent.view()).buttons.map((b) => b.text)).toEqual(["즉시 종료"]);
  // A restart that found the path again no longer says it is looking for one.
  await agent.until("the live status again", (v) => v.status === TEXT.live, 20_000);

  await agent.page.clickButton("즉시 종료");
  await agent.until("ended", (v) => v.status === TEXT.ended);
  await untilViewer(viewer, "closed channels", (s) => Object.values(s.channels).every((c) => c === "closed"), 20_000);
  await expect.poll(() => ownThreads(pid), { timeout: 10_000, message: "capture and stream threads end" }).toBe(idleThreads);
});

// The link itself cut both ways for 30 s: the agent with its X server on the agent's host of a link of
// its own (rig/link), the dev server and the viewer on the viewer's host, so that signaling stalls too.
// The session runs in tests/e2e/link-cut-session.mjs on the agent's host; this reads what it saw.
type Row = [number, ...unknown[]];
interface LinkCut {
  cut_ms: number;
  code: string;
  idle_threads: number;
  live: { liveThreads: number; overlay: boolean };
  messages: { at_cut: number; at_restore: number };
  heartbeat_in_cut_ms: number[];
  first_message_ms: number | null;
  resumed_ms: number | null;
  ended_ms: number | null;
  max_buffered_frames: number;
  agent_peers: number;
  after_restore: { agent: { status: string; buttons: { text: string }[] }; viewer: { state: string; channels: Record<string, string>; peer: { connectionState: string } | null } };
  change_delivered: boolean | null;
  ended_by: string;
  end: { agent: { status: string; code: string; buttons: { text: string }[] }; viewer_channels: Record<string, string>; threads: number; overlay: boolean };
  agent_peer: [number, string, string][];
  agent_sent: [number, string][];
  agent_received: [number, string][];
  agent_socket_closed: Row[];
  viewer_signals: [number, string][];
  timeline: { t: number; agent: { status: string; code: string; buttons: string[] }; viewer: { state: string; peer: string | null; channels: string } }[];
}
const LINK_CUT_SESSION = fileURLToPath(new URL("./link-cut-session.mjs", import.meta.url));

test("the link cut both ways for 30 s mid-session: one ICE restart whose offer crosses after the restore, the stream resumes on the same peer, and its end leaves nothing", async () => {
  test.skip(process.getuid?.() !== 0, "the shaped link needs root (network namespaces, tap devices)");
  test.setTimeout(240_000);
  const logs = join(LOG_DIR, "link-cut");
  mkdirSync(logs, { recursive: true });
  const run = await runOnFreshLink(LINK_CUT_SESSION, [], { profile: "lan", env: { VISTELO_E2E_LOGS: logs }, timeoutMs: 220_000 });
  writeFileSync(join(logs, "session.json"), run.stdout);
  writeFileSync(join(logs, "session.err"), run.stderr);
  expect(run.code, `the link-cut session failed; see ${logs}/session.err: ${run.stderr.slice(-2000)}`).toBe(0);
  const r: LinkCut = JSON.parse(run.stdout.trim().split("\n").filter((l) => l.startsWith("{")).pop()!);
  const { cut_ms: cut } = r;
  const during = r.timeline.filter((row) => row.t < cut);
  const after = (rows: [number, string, ...unknown[]][], what: string | RegExp, from = 0) =>
    rows.filter(([t, w]) => t >= from && (typeof what === "string" ? w === what : what.test(w)));
  console.log(`e2e: link cut: restore at ${cut} ms; dev server ping ${r.heartbeat_in_cut_ms.join("–")} ms into the cut; agent peer ${JSON.stringify(r.agent_peer.filter(([t]) => t >= 0))}; ` +
    `agent sent ${JSON.stringify(after(r.agent_sent, /./, 0))}; viewer got ${JSON.stringify(after(r.viewer_signals, /^in /, 0))}; ` +
    `first frame message ${r.first_message_ms} ms, resumed ${r.resumed_ms} ms; "frames" buffered at most ${r.max_buffered_frames} B`);

  expect(r.live.overlay).toBe(true);
  expect(r.live.liveThreads).toBeGreaterThanOrEqual(r.idle_threads + 2);
  expect(cut).toBeGreaterThanOrEqual(30_000);
  // The dev server's ping fell late in the cut, so its pong could come back in time (see the session).
  expect(Math.min(...r.heartbeat_in_cut_ms)).toBeGreaterThanOrEqual(16_000);

  // While the link is down: nothing crosses, and neither side leaves live or drops its code.
  expect(r.messages.at_restore).toBe(r.messages.at_cut);
  expect(new Set(during.map((row) => row.agent.buttons.join()))).toEqual(new Set(["즉시 종료"]));
  expect(new Set(during.map((row) => row.agent.code.replace(/\s/g, "")))).toEqual(new Set([r.code]));
  expect(new Set(during.map((row) => row.viewer.state))).toEqual(new Set(["live"]));
  for (const row of r.timeline) expect([TEXT.live, RESTARTING]).toContain(row.agent.status);
  // The agent's peer: disconnected, then failed, within the cut; failed makes its one ICE restart,
  // whose offer waits in the stalled signaling connection.
  const disconnected = after(r.agent_peer, "disconnected")[0]?.[0];
  const failed = after(r.agent_peer, "failed")[0]?.[0];
  expect(disconnected, "the agent's peer goes disconnected").toBeGreaterThanOrEqual(1000);
  expect(failed, "then failed, within the cut").toBeGreaterThan(disconnected!);
  expect(failed!).toBeLessThan(cut);
  const restartOffers = after(r.agent_sent, "signal:offer", 0);
  expect(restartOffers).toHaveLength(1);
  expect(restartOffers[0][0]).toBeGreaterThanOrEqual(failed!);
  expect(during.some((row) => row.t >= failed! && row.agent.status === RESTARTING)).toBe(true);
  expect(r.timeline.some((row) => row.t >= disconnected! && /disconnected|failed/.test(row.viewer.peer ?? ""))).toBe(true);

  // After the restore: the signaling socket lived through the stall; the restart offer reaches the
  // viewer only now, its answer comes back, and frames flow again on the same peer.
  const offerIn = after(r.viewer_signals, "in signal:offer", 0)[0]?.[0];
  expect(offerIn, "the restart offer reaches the viewer after the restore").toBeGreaterThanOrEqual(cut);
  expect(after(r.agent_received, "signal:answer", offerIn)).toHaveLength(1);
  const leaveAt = after(r.agent_sent, "leave", 0)[0]?.[0] ?? Infinity;
  expect(r.agent_socket_closed.filter(([t]) => t < leaveAt), "the socket closes only with 즉시 종료").toEqual([]);
  expect(after(r.agent_sent, "hello", 0)).toEqual([]);
  expect(r.agent_peers).toBe(1);
  expect(r.first_message_ms).toBeGreaterThanOrEqual(cut);
  expect(r.resumed_ms, "frames on a connected peer after the restore").not.toBeNull();
  expect(r.ended_ms).toBeNull();
  expect(r.change_delivered).toBe(true);
  expect(r.after_restore.viewer.state).toBe("live");
  expect(Object.values(r.after_restore.viewer.channels)).toEqual(["open", "open", "open", "open"]);
  expect(r.after_restore.agent.buttons.map((b) => b.text)).toEqual(["즉시 종료"]);
  expect(r.agent_peer.at(-1)!.slice(1)).toEqual(["connected", "connected"]);
  // Connected again after its restart: the live status, not the restart's.
  expect(r.after_restore.agent.status).toBe(TEXT.live);

  // 즉시 종료: nothing is left, on either side.
  expect(r.ended_by).toBe("즉시 종료");
  expect(r.end.agent.status).toBe(TEXT.ended);
  expect(r.end.agent.code).toBe("--------");
  expect(Object.values(r.end.viewer_channels)).toEqual(["closed", "closed", "closed", "closed"]);
  expect(r.end.overlay).toBe(false);
  expect(r.end.threads, "capture and stream threads end").toBe(r.idle_threads);
});

// Unplugging the shared monitor: the capture keeps its display and waits for it (a grab every 200 ms);
// the session goes on without frames and never switches to the monitor that is left, even once that
// one holds the shared monitor's place in the list. Putting the monitor back resumes the stream.
const unplugged = [
  { what: "the second monitor", picker: "화면 2 · 1920×1080", name: "RIGHT", shared: RIGHT, other: LEFT },
  { what: "the primary monitor, the other one taking its place in the list", picker: "화면 1 · 1440×900", name: "LEFT", shared: LEFT, other: RIGHT },
] as const;
for (const u of unplugged) {
  test(`unplugging ${u.what} freezes the stream on it until it is back`, async ({ browser }) => {
    const screen = await canvasOn(u.shared, 4);
    const elsewhere = await canvasOn(u.other, 5);
    agent = await launchAgent();
    moveMainWindowToPrimary(agent);
    const { viewer } = await liveSession(browser, agent, u.picker);
    const size = { width: u.shared.width, height: u.shared.height };
    await untilViewer(viewer, "the key frame", (s) => s.counts.keyMessages > 0 && s.lastFrameSize !== null);
    expect((await snapshot(viewer)).lastFrameSize).toEqual(size);
    const sizeChanges = (await snapshot(viewer)).counts.sizeChanges;
    try {
      deleteMonitor(u.name);
      expect(monitorNames()).not.toContain(u.name);
      // Twenty failed grabs (4 s) renew the lookup by position; draw on the other monitor past that.
      await keepDrawing(elsewhere, 7000);
      const s = await snapshot(viewer);
      expect(s.lastFrameSize).toEqual(size);
      expect(s.counts.sizeChanges).toBe(sizeChanges);
      expect(s.state).toBe("live");
      expect(s.channels.frames).toBe("open");
      expect((await agent.view()).status).toBe(TEXT.live);
      // Nothing of the other monitor arrives while the shared one is away.
      const frozen = s.messages;
      await keepDrawing(elsewhere, 1500);
      expect((await snapshot(viewer)).messages).toBe(frozen);
    } finally {
      setMonitor(u.name);
    }
    const back = (await snapshot(viewer)).messages;
    await screen.raise();
    await screen.fill(192, 192, 256, 256, "00ff00");
    const s = await untilViewer(viewer, "frames of the monitor put back", (s) => s.messages > back, 20_000);
    expect(s.lastFrameSize).toEqual(size);
  });
}

const CAPTURE_GRAB_FAILED = "capture: 화면을 못 잡았습니다(화면 기록 권한을 확인하세요).";

/** Waits for the agent to end without its display: one line about X, a plain exit status, no spinning. */
async function expectEndsWithOneXLine(proc: Agent["proc"], linesBefore: number, tree: number[]): Promise<void> {
  const t0 = Date.now();
  const exited = await Promise.race([proc.exitPromise, sleep(15_000).then(() => null)]);
  const after = proc.lines.slice(linesBefore).filter((l: string) => !/^console\./.test(l));
  console.log(`e2e: without the X server: ${exited ? `exit ${JSON.stringify(exited)} after ${Date.now() - t0} ms` : "still running"}; lines: ${JSON.stringify(after)}`);
  if (!exited) {
    // Still running: it must at least be idle.
    const c0 = procStats(tree[0]).treeCpuMs;
    await sleep(3000);
    expect(procStats(tree[0]).treeCpuMs - c0, "CPU time over 3 s").toBeLessThan(600);
  }
  expect(exited, "the agent ends without its display").not.toBeNull();
  expect(exited).toMatchObject({ signal: null });
  expect(exited!.code).not.toBe(0);
  const lines = after.filter((l: string) => l.trim() !== "");
  expect(lines.filter((l: string) => /X11|X display/.test(l))).toHaveLength(1);
  // A capture that runs may fail its grab first and say so once, as it does for any failed grab.
  expect(lines.filter((l: string) => !/X11|X display/.test(l))).toEqual(lines.length > 1 ? [CAPTURE_GRAB_FAILED] : []);
  // Its web view processes go with it.
  await expect.poll(() => tree.filter(alive), { timeout: 10_000 }).toEqual([]);
}

test("the X server going away mid-session: the agent ends with one clear line and does not spin", async ({ browser }) => {
  // A display of its own, so that the other scenarios keep theirs.
  const own = await startX({ compositor: false, setDisplay: false });
  agent = await launchAgent({ env: { DISPLAY: own.display }, name: "agent-own-x" });
  const pid = agent.proc.child.pid!;
  await liveSession(browser, agent, "화면 1 · 1440×900");
  const linesBefore = agent.proc.lines.length;
  const tree = processTree(pid);
  expect(tree.length, "the agent and its web view processes").toBeGreaterThan(1);
  await stopProcess(own.xvfb, 0);
  await expectEndsWithOneXLine(agent.proc, linesBefore, tree);
});

test("no X server at start: the agent ends at once with one clear line", async () => {
  const own = await startX({ compositor: false, setDisplay: false });
  await stopProcess(own.xvfb, 0);
  const a = await startAgent({ env: { DISPLAY: own.display }, name: "agent-no-x", connect: false });
  await expectEndsWithOneXLine(a.proc, 0, [a.proc.child.pid!]);
});
