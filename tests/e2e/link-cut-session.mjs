// The session of the link-cut scenario (faults.test.ts), run on the agent's host of a link of its own
// (rig/link/place.mjs): the agent and its X server here, the dev server and the viewer's Chromium on
// the viewer's host. A live session, the link cut both ways for CUT_MS, restored; then it waits for the
// stream to come back or the session to end, ends what is left with 즉시 종료 and looks for leftovers.
// It asserts nothing: it prints one JSON object of what both sides showed, with times in ms from the cut.
import {
  RIGHT, LEFT, mainView, ownThreads, pickMonitor, sleep, startAgent, startCanvas, startDevServer, startX, stopAll, viewerUrl, windowsNamed, moveMainWindow,
} from "../../rig/env.mjs";
import { penStroke, untilViewer, viewerSnapshot } from "../../rig/browser.mjs";
import * as link from "../../rig/link/link.mjs";
import { launchBrowserOn } from "../../rig/link/place.mjs";

const CUT_MS = Number(process.env.LINK_CUT_MS ?? 30_000);
// The dev server pings every signaling client every 30 s and drops one whose pong has not come back
// by its next ping. Where that ping falls in the cut decides whether the agent's socket lives: the
// pong queues behind the agent's ICE-restart offer (sent when the peer failed, ~16 s into the cut),
// which TCP's back-off retransmits only ~42 s into it; so a ping in the first ~12 s of the cut loses
// the socket and a later one does not. The cut is placed so that the ping falls HEARTBEAT_AT_MS ± 4 s
// after its start.
const HEARTBEAT_MS = 30_000;
const HEARTBEAT_AT_MS = Number(process.env.LINK_CUT_HEARTBEAT_AT_MS ?? 24_000);
// After the restore: how long to wait for frames again, or for the end of the session.
const AFTER_MS = Number(process.env.LINK_CUT_AFTER_MS ?? 75_000);
const TITLE_OVERLAY = "Vistelo 표시";
const log = (m) => process.stderr.write(`link-cut: ${m}\n`);
const overlayShown = () => windowsNamed(TITLE_OVERLAY).some((w) => w.mapState === "IsViewable");

// On the agent's page: the peer's states and the signaling socket's traffic and close, as they happen.
const AGENT_HOOK = `(() => {
  if (window.__linkCut) return;
  const h = window.__linkCut = { peers: 0, peer: [], sent: [], received: [], closed: [], maxBuffered: 0 };
  const dcSend = RTCDataChannel.prototype.send;
  RTCDataChannel.prototype.send = function (d) {
    const r = dcSend.call(this, d);
    if (this.label === "frames" && this.bufferedAmount > h.maxBuffered) h.maxBuffered = this.bufferedAmount;
    return r;
  };
  const create = RTCPeerConnection.prototype.createDataChannel;
  RTCPeerConnection.prototype.createDataChannel = function (...a) {
    if (!this.__watched) {
      this.__watched = true;
      h.peers++;
      const pc = this, note = () => h.peer.push([Date.now(), pc.connectionState, pc.iceConnectionState]);
      pc.addEventListener("connectionstatechange", note);
      pc.addEventListener("iceconnectionstatechange", note);
    }
    return create.apply(this, a);
  };
  const what = (d) => { try { const m = JSON.parse(d); return m.type + (m.payload && m.payload.kind ? ":" + m.payload.kind : ""); } catch { return "?"; } };
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (d) {
    if (!this.__watched) {
      this.__watched = true;
      this.addEventListener("message", (e) => h.received.push([Date.now(), what(e.data)]));
      this.addEventListener("close", (e) => h.closed.push([Date.now(), e.code]));
    }
    h.sent.push([Date.now(), what(d)]);
    return send.call(this, d);
  };
})()`;

async function main() {
  await startX();
  const screen = await startCanvas(RIGHT, "link-cut-canvas");
  await screen.pattern(7);
  const devStart = Date.now();
  await startDevServer(["--quiet"], { host: "viewer" });
  // Its heartbeat timer starts just before it listens: its ticks come at about devReady + 30 s·k.
  const devReady = Date.now();
  const browser = await launchBrowserOn("viewer");
  const agent = await startAgent();
  const pid = agent.proc.child.pid;
  const page = agent.page;
  moveMainWindow(() => [LEFT.x + 40, LEFT.y + 40]);
  await sleep(1000);
  const idleThreads = ownThreads(pid);
  await page.eval(AGENT_HOOK);

  // A live session with frames and the overlay shown.
  await page.clickButton("지원 받기");
  const code = (await page.waitFor(`(() => { const c = document.querySelector(".code")?.textContent ?? ""; return /^\\d{4} \\d{4}$/.test(c) && c; })()`, { timeout: 60_000 })).replace(" ", "");
  const viewer = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  await viewer.goto(viewerUrl({ code, name: "최지원", org: "장애 대응" }));
  await page.waitFor(`[...document.querySelectorAll(".actions button")].some((b) => b.textContent.trim() === "접속 승인")`, { timeout: 60_000 });
  await pickMonitor(page, "화면 2 · 1920×1080");
  await page.clickButton("접속 승인");
  await untilViewer(viewer, "live with frames", (s) => s.state === "live" && s.frames > 0 && s.channels.frames === "open", 45_000);
  await penStroke(viewer, { y: 0.6, from: 0.2, to: 0.5, steps: 8 });
  for (let i = 0; i < 100 && !overlayShown(); i++) await sleep(100);
  const live = { liveThreads: ownThreads(pid), overlay: overlayShown(), viewer: await viewerSnapshot(viewer), agent: await mainView(page) };
  log(`live: ${JSON.stringify({ threads: [idleThreads, live.liveThreads], overlay: live.overlay })}`);

  // What both sides show, every 250 ms, kept when it changes.
  const timeline = [];
  let last = "";
  let cutAt = 0;
  const sample = async () => {
    const [v, s] = await Promise.all([mainView(page), viewerSnapshot(viewer)]);
    const row = {
      agent: { status: v.status, code: v.code, buttons: v.buttons.map((b) => b.text) },
      viewer: { state: s.state, status: s.status, peer: s.peer && `${s.peer.connectionState}/${s.peer.iceConnectionState}`, channels: Object.values(s.channels).join() },
    };
    const key = JSON.stringify(row);
    if (key !== last) { last = key; timeline.push({ t: Date.now() - cutAt, ...row }); }
    return { v, s };
  };
  let drawing = true;
  const draw = (async () => {
    for (let i = 0; drawing; i++) {
      await screen.fill(64 * (i % 20), 64 * ((i * 3) % 14), 128, 128, i % 2 ? "ffcc00" : "3300ff");
      await sleep(300);
    }
  })();

  // Wait for the place in the heartbeat's period where its tick falls HEARTBEAT_AT_MS ± 4 s into the cut.
  const mod = (a) => ((a % HEARTBEAT_MS) + HEARTBEAT_MS) % HEARTBEAT_MS;
  const next = mod(devReady - Date.now());
  const wait = Math.abs(next - HEARTBEAT_AT_MS) <= 4000 ? 0 : mod(next - HEARTBEAT_AT_MS - 4000);
  log(`waiting ${wait} ms for the heartbeat's phase`);
  await sleep(wait);
  await sample();
  cutAt = Date.now();
  timeline.forEach((r) => { r.t = 0; });
  link.cut();
  log("cut");
  const messagesAtCut = (await viewerSnapshot(viewer)).messages;
  while (Date.now() - cutAt < CUT_MS) { await sample(); await sleep(250); }
  link.restore();
  const restoredAt = Date.now();
  log("restored");
  const messagesAtRestore = (await viewerSnapshot(viewer)).messages;

  // Back: frames again on the same peer, or the session ends; whichever comes first.
  let resumedAt = null, endedAt = null, firstMessageAt = null;
  while (Date.now() - restoredAt < AFTER_MS) {
    const { v, s } = await sample();
    if (firstMessageAt === null && s.messages > messagesAtRestore) firstMessageAt = Date.now();
    if (resumedAt === null && s.messages > messagesAtRestore && s.peer?.connectionState === "connected") resumedAt = Date.now();
    if (endedAt === null && !v.buttons.some((b) => b.text === "즉시 종료")) endedAt = Date.now();
    if (endedAt !== null || (resumedAt !== null && Date.now() - resumedAt > 3000)) break;
    await sleep(250);
  }
  drawing = false;
  await draw;
  const afterRestore = { viewer: await viewerSnapshot(viewer), agent: await mainView(page), threads: ownThreads(pid) };

  // A change drawn now must reach the viewer if the session goes on.
  let changeDelivered = null;
  if (endedAt === null) {
    const before = (await viewerSnapshot(viewer)).messages;
    await screen.fill(640, 320, 256, 256, "00ff00");
    try {
      await untilViewer(viewer, "a change after the restore", (s) => s.messages > before, 20_000);
      changeDelivered = true;
    } catch { changeDelivered = false; }
  }

  // End what is left, as the customer would, then look for leftovers.
  let endedBy = "session end";
  if ((await mainView(page)).buttons.some((b) => b.text === "즉시 종료")) {
    await page.clickButton("즉시 종료");
    endedBy = "즉시 종료";
  }
  await sleep(200);
  const endView = await mainView(page);
  let channels = null;
  try {
    channels = (await untilViewer(viewer, "closed channels", (s) => Object.values(s.channels).every((c) => c === "closed"), 20_000)).channels;
  } catch { channels = (await viewerSnapshot(viewer)).channels; }
  let threads = ownThreads(pid);
  for (let i = 0; i < 100 && threads !== idleThreads; i++) { await sleep(100); threads = ownThreads(pid); }
  for (let i = 0; i < 100 && overlayShown(); i++) await sleep(100);
  const agentHook = await page.eval("window.__linkCut");
  const rel = (rows) => rows.map(([t, ...rest]) => [t - cutAt, ...rest]);
  const viewerSignals = (await viewer.evaluate(() => window.__viewer.signalLog)).map((e) => [e.at - cutAt, `${e.dir} ${e.type}${e.kind ? ":" + e.kind : ""}`]);

  console.log(JSON.stringify({
    cut_ms: restoredAt - cutAt,
    code,
    idle_threads: idleThreads,
    live,
    messages: { at_cut: messagesAtCut, at_restore: messagesAtRestore },
    // Where the dev server's ping fell in the cut: between these two (its start and its ready line).
    heartbeat_in_cut_ms: [devStart, devReady].map((t) => mod(t - cutAt)),
    first_message_ms: firstMessageAt === null ? null : firstMessageAt - cutAt,
    resumed_ms: resumedAt === null ? null : resumedAt - cutAt,
    max_buffered_frames: agentHook.maxBuffered,
    agent_peers: agentHook.peers,
    ended_ms: endedAt === null ? null : endedAt - cutAt,
    after_restore: afterRestore,
    change_delivered: changeDelivered,
    ended_by: endedBy,
    end: { agent: endView, viewer_channels: channels, threads, overlay: overlayShown(), viewer: await viewerSnapshot(viewer) },
    agent_peer: rel(agentHook.peer),
    agent_sent: rel(agentHook.sent),
    agent_received: rel(agentHook.received),
    agent_socket_closed: rel(agentHook.closed),
    viewer_signals: viewerSignals.filter(([t]) => t > -60_000),
    timeline,
  }));
  await browser.close();
}

try {
  await main();
} catch (err) {
  log(err.stack ?? String(err));
  process.exitCode = 1;
} finally {
  await stopAll();
}
