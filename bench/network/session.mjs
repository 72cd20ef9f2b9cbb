// One profile's session, run on the agent's host by bench.mjs (the link is already shaped). Prints one
// JSON object with every figure. The viewer's browser and the dev server run on the viewer's host.
import { mkdirSync, mkdtempSync } from "node:fs";
import { createInterface } from "node:readline";
import { join } from "node:path";
import {
  LEFT, RIGHT, ROOT, sleep, startAgent, startCanvas, startDevServer, stopAll, viewerUrl, startX, moveMainWindow, grabScreen, psnr,
} from "../../rig/env.mjs";
import { canvasRgb } from "../../rig/browser.mjs";
import * as link from "../../rig/link/link.mjs";
import { pagePair } from "../../rig/link/page-pair.mjs";
import { launchBrowserOn } from "../../rig/link/place.mjs";
import { referenceSender } from "./reference.mjs";
import { medP95, quantile } from "./stats.mjs";

const PROFILE = process.argv[2];
// Diagnostic overrides of the profile's shaping (bench.mjs --delay/--jitter/--kbit/--loss), as given.
const OVERRIDES = JSON.parse(process.argv[3] ?? "{}");
const oneWay = (v) => Number(String(v).split("/")[0]);
const P = { ...link.PROFILES[PROFILE] };
if (OVERRIDES.delay !== undefined) P.rtt_ms = 2 * oneWay(OVERRIDES.delay);
if (OVERRIDES.kbit !== undefined) P.kbit = oneWay(OVERRIDES.kbit);
if (OVERRIDES.loss !== undefined) P.loss_pct = oneWay(OVERRIDES.loss);

const IDLE_CHANGES = Number(process.env.BENCH_IDLE_CHANGES ?? 50);
const CLICKS = Number(process.env.BENCH_CLICKS ?? 20);
const ANIM_S = Number(process.env.BENCH_ANIM_SECONDS ?? 30);
const BULK_S = Number(process.env.BENCH_BULK_SECONDS ?? 15);
const ANIM_FPS = 30;
// The animation's corner fills come at random instants (exponential gaps of this mean), each on a tile
// whose last fill has been painted, so the instants fall at any point of a sender's cycle however long
// that is, as the reference's instants do: fills that each waited for the last one's paint would come
// just after a stop-and-wait sender had taken its next frame (flattering it), and a pause of a fixed span
// after each paint would still lean towards that point wherever the cycle is longer than the span.
const FILL_GAP_MS = Number(process.env.BENCH_FILL_GAP_MS ?? 600);
// The pause after each click of the animation phase is random up to this long.
const PHASE_MS = Number(process.env.BENCH_PHASE_MS ?? 1500);
// Outages per session, for the agent and for each reference (BENCH_OUTAGES; see step 4).
const OUTAGES = Math.max(1, Number(process.env.BENCH_OUTAGES ?? 1));
// Whether the viewer sends delivery answers (bench.mjs --no-answers turns them off).
const ANSWERS = process.env.BENCH_VIEWER_ANSWERS !== "0";
// The corner tile that only changes when the benchmark fills it: a small window above the animation.
const CORNER = { x: 1280, y: 768 };
// More such tiles, all in the frame's right-hand part (its last band), so that an instant finds a tile
// free however long the paints take: on the poor link one takes 5-10 s. BENCH_CORNERS sets how many.
const CORNERS = [CORNER, ...[768, 704, 640, 576, 512, 448, 384, 320].flatMap((y) => [1280, 1344].map((x) => ({ x, y })))
  .filter((c) => c.x !== CORNER.x || c.y !== CORNER.y)]
  .slice(0, Math.min(16, Math.max(1, Number(process.env.BENCH_CORNERS ?? 16))));
// The clicks' target: a window of its own, three tiles left of the corner. The customer's pointer is
// drawn into the frames, so a click on the corner window would change the corner tile itself, and a
// frame in flight from before a fill would pass for the fill's paint.
const TARGET = { x: 1088, y: 768 };
const log = (m) => process.stderr.write(`bench ${PROFILE}: ${m}\n`);

const round = (v) => (v === null ? null : Math.round(v));

/** The transport's own ceiling: a plain data channel from a page on the agent's host to one on the
 * viewer's, keeping about 1 MiB buffered for BULK_S seconds; kbit/s received. */
async function dcBulk() {
  const pair = await pagePair("bulk", `window.got = { bytes: 0 }; window.onChannel = (ch) => { ch.onmessage = (m) => { got.bytes += m.data.byteLength; }; };`);
  try {
    await pair.sender.evaluate(`(() => {
      const { dc } = window.pair;
      const chunk = new ArrayBuffer(65536);
      dc.bufferedAmountLowThreshold = 768 * 1024;
      const fill = () => { while (dc.bufferedAmount < 1024 * 1024) dc.send(chunk); };
      dc.onbufferedamountlow = fill;
      fill();
    })()`);
    const t0 = Date.now();
    const start = await pair.receiver.evaluate("got.bytes");
    await sleep(BULK_S * 1000);
    const end = await pair.receiver.evaluate("got.bytes");
    return Math.round(((end - start) * 8) / (Date.now() - t0));
  } finally {
    await pair.close();
  }
}

async function main() {
  log("data channel bulk");
  const dc_bulk_kbit = await dcBulk();
  log(`dc_bulk_kbit ${dc_bulk_kbit}`);

  await startX();
  await startDevServer(["--quiet"], { host: "viewer" });
  const screen = await startCanvas(LEFT, "bench-screen");
  await screen.pattern(1);
  const corners = [];
  for (const [k, c] of CORNERS.entries()) {
    const w = await startCanvas({ x: LEFT.x + c.x, y: LEFT.y + c.y, width: 64, height: 64 }, k ? `bench-corner-${k}` : "bench-corner");
    await w.raise();
    corners.push(w);
  }
  const corner = corners[0];
  const target = await startCanvas({ x: LEFT.x + TARGET.x, y: LEFT.y + TARGET.y, width: 64, height: 64 }, "bench-target");
  await target.raise();
  // Button presses reach the target window through the X server; note when each line comes.
  const presses = [];
  createInterface({ input: target.proc.child.stdout }).on("line", (l) => { if (l.startsWith("event button 1")) presses.push(Date.now()); });

  // A runtime folder of its own: an agent elsewhere on this machine would otherwise take the
  // single-instance hand-over.
  // (Runs on other profiles at the same time have the same pids in their own namespaces.)
  mkdirSync(join(ROOT, "build", "bench-network"), { recursive: true });
  const runtime = mkdtempSync(join(ROOT, "build", "bench-network", "runtime-"));
  const agent = await startAgent({ env: { XDG_RUNTIME_DIR: runtime } });
  moveMainWindow(() => [RIGHT.x + 100, RIGHT.y + 100]);
  const page = agent.page;
  // What the agent's page hands to "frames": the size and time of each message and the buffer after it.
  await page.eval(`(() => {
    if (window.__bench) return;
    const b = window.__bench = { maxBuffered: 0, sends: [], acks: [] };
    // Each frame_ack as it leaves for the shell: time and congested.
    const transport = window.qt.webChannelTransport;
    const post = transport.send.bind(transport);
    transport.send = (m) => {
      if (typeof m === "string" && m.includes("frame_ack")) b.acks.push([Date.now(), m.includes("true")]);
      return post(m);
    };
    const create = RTCPeerConnection.prototype.createDataChannel;
    RTCPeerConnection.prototype.createDataChannel = function (...a) { b.pc = this; const ch = create.apply(this, a); if (a[0] === "frames") b.frames = ch; return ch; };
    b.stats = async () => {
      const out = { dc: 0, transport: 0, pair: 0 };
      if (!b.pc) return out;
      (await b.pc.getStats()).forEach((r) => {
        if (r.type === "data-channel" && r.label === "frames") out.dc = r.bytesSent;
        if (r.type === "transport") out.transport = r.bytesSent;
        if (r.type === "candidate-pair" && r.nominated) out.pair = r.bytesSent;
      });
      return out;
    };
    const send = RTCDataChannel.prototype.send;
    RTCDataChannel.prototype.send = function (d) {
      const r = send.call(this, d);
      if (this.label === "frames") {
        const n = this.bufferedAmount;
        if (n > b.maxBuffered) b.maxBuffered = n;
        b.sends.push([Date.now(), d.byteLength ?? d.size ?? 0]);
        b.handed = (b.handed ?? 0) + (d.byteLength ?? d.size ?? 0);
        b.buffered = n;
      }
      return r;
    };
  })()`);
  await page.clickButton("지원 받기");
  const code = (await page.waitFor(`(() => { const c = document.querySelector(".code")?.textContent ?? ""; return /^\\d{4} \\d{4}$/.test(c) && c; })()`, { timeout: 60_000 })).replace(" ", "");
  const browser = await launchBrowserOn("viewer");
  const viewer = await browser.newPage({ viewport: { width: 1600, height: 1100 } });
  // The trace reads the viewer's own transport too: bytes received there but not yet handed to the
  // page wait in the transport's reassembly (ordered delivery behind a loss).
  await viewer.addInitScript(() => {
    const Peer = window.RTCPeerConnection;
    window.RTCPeerConnection = function (...a) { const pc = new Peer(...a); window.__benchPeer = pc; return pc; };
    window.RTCPeerConnection.prototype = Peer.prototype;
  });
  await viewer.goto(`${viewerUrl({ code, name: "bench", org: "bench" })}${ANSWERS ? "" : "&answers=0"}`);
  await page.waitFor(`[...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "접속 승인")`, { timeout: 60_000 });
  const approvedAt = Date.now();
  await page.clickButton("접속 승인");
  const firstPaint = await viewer.evaluate(() => window.__viewer.paintAfter(0));
  const first_paint_ms = firstPaint - approvedAt;
  log(`first paint ${first_paint_ms} ms after approval`);
  // The key frame complete: the corner tile painted.
  await viewer.evaluate(([x, y]) => window.__viewer.paintAfter(0, x, y), [CORNER.x + 32, CORNER.y + 32]);
  await sleep(2000);

  const paintedAt = (since, px, py, timeout) => viewer.evaluate(([s, px, py, t]) => Promise.race([
    window.__viewer.paintAfter(s, px, py), new Promise((r) => setTimeout(() => r(null), t))]), [since, px, py, timeout]);
  // Where a frame point lies on the viewer's page.
  const box = await viewer.evaluate(() => { const r = window.__viewer.canvas.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }; });
  const clientOf = (fx, fy) => ({ x: box.left + ((fx + 0.5) / LEFT.width) * box.width, y: box.top + ((fy + 0.5) / LEFT.height) * box.height });
  const click = async (timeout) => {
    const p = clientOf(TARGET.x + 20 + Math.random() * 24, TARGET.y + 20 + Math.random() * 24);
    await viewer.mouse.move(p.x, p.y);
    await sleep(30);
    const before = presses.length;
    const t0 = Date.now();
    await viewer.mouse.down();
    await viewer.mouse.up();
    const end = t0 + timeout;
    while (presses.length === before && Date.now() < end) await sleep(1);
    return presses.length > before ? presses[before] - t0 : null;
  };
  const changeTimeout = Math.max(8000, 40 * (P.rtt_ms || 1));

  // Where the bytes wait (BENCH_TRACE): handed to "frames" by the page, taken by the transport, on the
  // wire, arrived; with the channel's buffer and the peer's states. Printed when stopped.
  const startTrace = (name, t0, every) => {
    const rows = [];
    const timer = process.env.BENCH_TRACE ? setInterval(async () => {
      try {
        const [a, v] = await Promise.all([
          page.eval(`window.__bench.stats().then((s) => ({ ...s, handed: window.__bench.handed ?? 0, buffered: window.__bench.frames?.bufferedAmount ?? 0, ice: window.__bench.pc?.iceConnectionState, conn: window.__bench.pc?.connectionState }))`),
          viewer.evaluate(async () => {
            let received = 0;
            (await window.__benchPeer?.getStats())?.forEach((r) => { if (r.type === "transport") received += r.bytesReceived ?? 0; });
            return [window.__viewer.arrivals().reduce((n, [, b]) => n + b, 0), received];
          }),
        ]);
        rows.push({ t: Date.now() - t0, ...a, arrived: v[0], received: v[1] });
      } catch { /* the page is busy or gone */ }
    }, every) : null;
    return { stop() { if (timer) clearInterval(timer); for (const r of rows) log(`trace ${name} ${JSON.stringify(r)}`); } };
  };

  // 1. Single-tile changes on an otherwise still screen.
  log("still screen changes");
  const idle = [];
  let idleMissed = 0;
  for (let i = 0; i < IDLE_CHANGES; i++) {
    const tx = 64 * (1 + (i * 7) % 18), ty = 64 * (1 + (i * 3) % 10);
    const colour = ((i * 0x3a5f17 + 0x102030) & 0xffffff).toString(16).padStart(6, "0");
    const drawnAt = await screen.fill(tx, ty, 64, 64, colour);
    const p = await paintedAt(drawnAt, tx + 32, ty + 32, changeTimeout);
    if (p === null) idleMissed++; else idle.push(p - drawnAt);
    await sleep(120 + (i % 5) * 17);
  }

  // 2. Clicks on the still screen.
  log("clicks");
  const clicks = [];
  for (let i = 0; i < CLICKS; i++) {
    const c = await click(5000);
    if (c !== null) clicks.push(c);
    await sleep(150);
  }

  // 3. A full-screen animation; meanwhile corner changes and clicks, one after the other.
  log(`animation ${ANIM_S} s`);
  const sends0 = await page.eval("window.__bench.sends.length");
  const acks0 = await page.eval("window.__bench.acks.length");
  const arrivals0 = await viewer.evaluate(() => window.__viewer.arrivals().length);
  const animStart = Date.now();
  const anim = screen.anim(ANIM_FPS, ANIM_S);
  let animDone = false;
  anim.then(() => { animDone = true; });
  const changes = [];
  const animClicks = [];
  let animMissed = 0;
  const tracer = startTrace("animation", animStart, 250);
  // Fills at random instants, each on a free tile (the one free longest); an instant that finds none
  // is counted as skipped. Clicks go on beside them, each after a random pause.
  const free = CORNERS.map((_, k) => k);
  const pending = [];
  let skipped = 0;
  let fillNo = 0;
  const fill = async (k) => {
    const c = CORNERS[k];
    const colour = ((fillNo++ * 0x5b3c21 + 0x405060) & 0xffffff).toString(16).padStart(6, "0");
    const drawnAt = await corners[k].fill(0, 0, 64, 64, colour);
    const p = await paintedAt(drawnAt, c.x + 32, c.y + 32, Math.max(1000, animStart + ANIM_S * 1000 + changeTimeout - Date.now()));
    if (p === null) animMissed++; else changes.push({ at: drawnAt - animStart, ms: p - drawnAt });
    free.push(k);
  };
  const clicking = (async () => {
    while (!animDone) {
      const ms = await click(3000);
      if (ms !== null) animClicks.push(ms);
      await sleep(Math.random() * PHASE_MS);
    }
  })();
  for (let next = Date.now() + Math.random() * FILL_GAP_MS; ;) {
    await sleep(Math.max(0, next - Date.now()));
    if (animDone) break;
    if (free.length) pending.push(fill(free.shift()));
    else skipped++;
    next += -Math.log(1 - Math.random()) * FILL_GAP_MS;
  }
  await Promise.all([...pending, clicking]);
  const animEnd = Date.now();
  tracer.stop();
  await anim;
  // What the viewer shows once the animation has stopped, against the screen: the quality the stream
  // gave its last frames. A corner fill after the last animation frame is painted only with it.
  // On a slow link the animation's last frames may take many seconds; without that paint the canvas
  // shows an older frame and there is no figure.
  const settledAt = await corner.fill(0, 0, 64, 64, "204060");
  const settled = await paintedAt(settledAt, CORNER.x + 32, CORNER.y + 32, 60_000);
  await sleep(500);
  const [canvas, shown] = [await canvasRgb(viewer), await grabScreen(LEFT)];
  const anim_psnr_db = settled === null ? null : Math.round(psnr(canvas, shown) * 10) / 10;
  const sends = (await page.eval("window.__bench.sends")).slice(sends0);
  const arrivals = await viewer.evaluate((n) => window.__viewer.arrivals(n), arrivals0);
  if (process.env.BENCH_TRACE) {
    // Per message of the animation: when it was handed, its ack (ms after, congested) and its arrival.
    const acks = (await page.eval("window.__bench.acks")).slice(acks0);
    sends.forEach(([t, bytes], k) => {
      const ack = acks[k];
      log(`trace message ${k} +${t - animStart} ${bytes} B, ack ${ack ? `+${ack[0] - t} ${ack[1] ? "congested" : "free"}` : "–"}, arrived ${arrivals[k] ? `+${arrivals[k][0] - t}` : "–"}`);
    });
  }
  // Frames: the messages of one frame leave the stream loop back to back.
  const frameBytes = [];
  for (let k = 0; k < sends.length; k++) {
    if (k === 0 || sends[k][0] - sends[k - 1][0] > 8) frameBytes.push(0);
    frameBytes[frameBytes.length - 1] += sends[k][1];
  }
  // Frames whose last message reached the viewer during the animation (the channel is ordered: the
  // k-th message sent is the k-th received).
  let framesIn = 0;
  for (let k = 0; k < Math.min(sends.length, arrivals.length); k++) {
    const last = k + 1 === sends.length || sends[k + 1][0] - sends[k][0] > 8;
    if (last && arrivals[k][0] >= animStart && arrivals[k][0] <= animEnd) framesIn++;
  }
  const bytesIn = arrivals.filter(([t]) => t >= animStart && t <= animEnd).reduce((n, [, b]) => n + b, 0);
  const secs = (animEnd - animStart) / 1000;
  const inWindow = (from, to) => changes.filter((c) => c.at >= from * 1000 && c.at < to * 1000).map((c) => c.ms);

  // 4. A 5 s outage during an animation: from restoring the link to the next painted frame. With
  // BENCH_OUTAGES=N there are N of them one after another, and the figures are their medians: where
  // the transport's retransmission timer stands at the restore is chance, so one cut is one draw.
  const outages = [];
  for (let n = 0; n < OUTAGES; n++) {
    log("outage");
    await sleep(1000);
    const anim2 = screen.anim(ANIM_FPS, 14);
    await sleep(3000);
    const cutAt = Date.now();
    const outageTrace = startTrace("outage", cutAt, 250);
    link.cut();
    await sleep(5000);
    link.restore();
    const restoredAt = Date.now();
    // The next paint may be a frame that was queued before or during the cut; a corner fill at the
    // restore shows when the viewer is current again.
    const firstAfter = paintedAt(restoredAt, undefined, undefined, 30_000);
    const freshAt = await corner.fill(0, 0, 64, 64, n % 2 ? "00ff80" : "ff00ff");
    const fresh = await paintedAt(freshAt, CORNER.x + 32, CORNER.y + 32, 60_000);
    const resumed = await firstAfter;
    if (process.env.BENCH_TRACE) {
      const got = await viewer.evaluate((since) => window.__viewer.arrivals().filter(([t]) => t >= since).slice(0, 5), restoredAt);
      log(`outage: restore at +${restoredAt - cutAt} ms, paint +${resumed === null ? "–" : resumed - cutAt} ms, first arrivals after restore ${JSON.stringify(got.map(([t, b]) => [t - cutAt, b]))}`);
    }
    await sleep(1000);
    outageTrace.stop();
    await anim2;
    await sleep(2000);
    outages.push({ resumed: resumed === null ? null : resumed - restoredAt, current: fresh === null ? null : fresh - restoredAt });
  }
  // A cut after which the viewer never painted counts as the worst.
  const medianOf = (xs) => (xs.includes(null) && xs.filter((x) => x === null).length * 2 >= xs.length ? null : quantile(xs.map((x) => x ?? Infinity), 0.5));
  const viewerState = await viewer.evaluate(() => window.__viewer.state);
  // BENCH_WEBVIEW_REFERENCE: the reference sender once more, sending from the agent's own web view
  // (its older transport) while the session waits on a still screen.
  let webview = {};
  if (process.env.BENCH_WEBVIEW_REFERENCE) {
    log("reference sender from the agent's web view");
    const from = { evaluate: (e) => page.eval(e) };
    const r = await referenceSender({ frameBytes: round(quantile(frameBytes, 0.5)), outages: OUTAGES, cut: link.cut, restore: link.restore, log, from });
    webview = { webview_ref_change_ms: r.ref_change_ms, webview_ref_outage_current_ms: r.ref_outage_current_ms, webview_ref_fps: r.ref_fps };
    // Paced on delivery too: the agent's transport with the same pacing as Chromium's delivery reference
    // below, so what is left between them is the transport's own (loss and outage recovery).
    log("reference sender paced on delivery from the agent's web view");
    const d = await referenceSender({ frameBytes: round(quantile(frameBytes, 0.5)), pacing: "delivery", outages: OUTAGES, cut: link.cut, restore: link.restore, log, from });
    Object.assign(webview, { webview_ref_ack_change_ms: d.ref_change_ms, webview_ref_ack_outage_current_ms: d.ref_outage_current_ms, webview_ref_ack_fps: d.ref_fps });
  }
  const agentLive = await page.eval(`[...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "즉시 종료")`);

  const result = {
    profile: PROFILE,
    rtt_ms: P.rtt_ms,
    link_kbit: P.kbit,
    loss_pct: P.loss_pct,
    dc_bulk_kbit,
    idle_change_ms: { ...medP95(idle) },
    anim_fps: Math.round((framesIn / secs) * 10) / 10,
    anim_kbit: Math.round((bytesIn * 8) / 1000 / secs),
    anim_frame_bytes: round(quantile(frameBytes, 0.5)),
    anim_change_ms: { ...medP95(changes.map((c) => c.ms)), first10_median: quantile(inWindow(0, 10), 0.5), last10_median: quantile(inWindow(ANIM_S - 10, ANIM_S), 0.5) },
    click_ms: medP95(clicks),
    click_anim_ms: medP95(animClicks),
    anim_psnr_db,
    max_buffered_kib: Math.round((await page.eval("window.__bench.maxBuffered")) / 1024),
    outage_resume_ms: medianOf(outages.map((o) => o.resumed)),
    // Not asked for, but telling: how the run went.
    extra: {
      ...(Object.keys(OVERRIDES).length ? { overrides: OVERRIDES } : {}),
      first_paint_ms, idle_missed: idleMissed, anim_changes: changes.length, anim_missed: animMissed,
      anim_corners: CORNERS.length, anim_skipped: skipped, fill_gap_ms: FILL_GAP_MS, anim_changes_first10: inWindow(0, 10).length, anim_changes_last10: inWindow(ANIM_S - 10, ANIM_S).length,
      clicks: clicks.length, anim_clicks: animClicks.length, frames_sent: frameBytes.length,
      outage_current_ms: medianOf(outages.map((o) => o.current)),
      ...(OUTAGES > 1 ? { outage_resume_list: outages.map((o) => o.resumed), outage_current_list: outages.map((o) => o.current) } : {}),
      viewer_answers: ANSWERS, answers_sent: await viewer.evaluate(() => window.__viewer.answersSent), phase_ms: PHASE_MS,
      session_after_outage: { viewer: viewerState, agent_live: agentLive },
      ...webview,
    },
  };
  await browser.close();
  return result;
}

try {
  const result = await main();
  // The reference sender on the same link, with the agent's median frame, once the agent is gone.
  await stopAll();
  log("reference sender");
  Object.assign(result, await referenceSender({ frameBytes: result.anim_frame_bytes, outages: OUTAGES, cut: link.cut, restore: link.restore, log }));
  log("reference sender paced on delivery");
  const ack = await referenceSender({ frameBytes: result.anim_frame_bytes, pacing: "delivery", outages: OUTAGES, cut: link.cut, restore: link.restore, log });
  Object.assign(result, {
    ref_ack_change_ms: ack.ref_change_ms, ref_ack_outage_current_ms: ack.ref_outage_current_ms, ...(ack.ref_outage_current_list ? { ref_ack_outage_current_list: ack.ref_outage_current_list } : {}), ref_ack_fps: ack.ref_fps, ref_ack_kbit: ack.ref_kbit,
  });
  console.log(JSON.stringify(result));
} catch (err) {
  console.error(`bench ${PROFILE}: ${err.stack ?? err}`);
  process.exitCode = 1;
} finally {
  await stopAll();
}
