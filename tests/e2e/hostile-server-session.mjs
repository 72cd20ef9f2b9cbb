// The sessions of hostile-server.test.ts: the real agent against a signaling and update server of our own
// that sends what no honest service would (texts of megabytes, an approval the customer never gave, an
// update answer without end). It runs inside a network namespace of its own (the test starts it with
// `unshare -n`), so that its servers take the agent's build-time addresses 127.0.0.1:43128 and :43127
// while the shared dev server keeps them in the run's namespace. It asserts nothing: it prints one JSON
// object of what the agent did, with times in ms.
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { mainView, ownThreads, sleep, startAgent, startX, stopAll, SIGNAL_PORT, HTTP_PORT } from "../../rig/env.mjs";

const { WebSocketServer } = createRequire(new URL("../../rig/package.json", import.meta.url))("ws");
const log = (m) => process.stderr.write(`hostile-server: ${m}\n`);
const CODE = "24681357";

/** The signaling side: one agent at a time, every message it sends kept with its time. */
function signalingServer() {
  const wss = new WebSocketServer({ host: "127.0.0.1", port: SIGNAL_PORT, path: "/ws", maxPayload: 1 << 20 });
  const s = { socket: null, received: [], connections: 0 };
  wss.on("connection", (ws) => {
    s.socket = ws;
    s.connections++;
    ws.on("message", (data) => {
      let m;
      try { m = JSON.parse(String(data)); } catch { m = { type: "?" }; }
      s.received.push({ at: Date.now(), type: m.type, kind: m.payload?.kind });
    });
  });
  s.send = (message) => s.socket.send(typeof message === "string" ? message : JSON.stringify(message));
  s.since = (t) => s.received.filter((r) => r.at >= t);
  s.until = async (what, pred, timeout = 20_000) => {
    const end = Date.now() + timeout;
    while (Date.now() < end) {
      const hit = s.received.find(pred);
      if (hit) return hit;
      await sleep(20);
    }
    throw new Error(`the agent did not send ${what}; it sent ${JSON.stringify(s.received.map((r) => r.type))}`);
  };
  s.close = () => new Promise((r) => wss.close(r));
  return s;
}

/** The update endpoint: an answer that never ends, counting what it wrote and when the agent let go. */
function endlessUpdateServer() {
  const u = { requests: 0, written: 0, requested_at: null, closed_at: null };
  const chunk = Buffer.from(`{"latest":"9.9.9","padding":"${"x".repeat(64 * 1024 - 30)}`);
  const server = createServer((req, res) => {
    u.requests++;
    u.requested_at = Date.now();
    res.writeHead(200, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" });
    let open = true;
    res.on("close", () => { open = false; u.closed_at = Date.now(); });
    const pump = () => {
      while (open && u.written < 1 << 30) {
        u.written += chunk.length;
        if (!res.write(chunk)) return res.once("drain", pump);
      }
    };
    pump();
  });
  server.listen(HTTP_PORT, "127.0.0.1");
  u.close = () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); });
  return u;
}

const button = (page, text) =>
  page.eval(`(() => {
    const b = [...document.querySelectorAll(".actions button")].find((b) => b.textContent.trim() === ${JSON.stringify(text)});
    if (!b) return null;
    const r = b.getBoundingClientRect();
    const x = r.x + r.width / 2, y = r.y + r.height / 2;
    const hit = document.elementFromPoint(x, y);
    return { x, y, in_view: r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth, hit: !!hit && (hit === b || b.contains(hit)) };
  })()`);

/** Presses a button where a mouse would, only if it is in the window and nothing covers it. */
async function press(page, text) {
  const b = await button(page, text);
  if (!b || !b.in_view || !b.hit) return b;
  await page.clickAt(b.x, b.y);
  return b;
}

async function until(page, what, pred, timeout = 30_000) {
  const end = Date.now() + timeout;
  let v;
  while (Date.now() < end) {
    v = await mainView(page);
    if (pred(v)) return v;
    await sleep(20);
  }
  throw new Error(`timed out waiting for ${what}; last ${JSON.stringify(v).slice(0, 400)}`);
}

const names = (v) => v.buttons.map((b) => b.text).join();

/** 지원 받기, hello, and the code of this server. */
async function waiting(page, server) {
  const before = server.connections;
  const pressed = await press(page, "지원 받기");
  if (!pressed?.hit) throw new Error(`지원 받기 not pressable: ${JSON.stringify(pressed)}`);
  const t = Date.now();
  await server.until("a hello", (r) => r.type === "hello" && r.at >= t);
  if (server.connections === before) throw new Error("no new connection");
  server.send({ type: "created", code: CODE, iceServers: [] });
  await until(page, "the code", (v) => v.code === "2468 1357");
}

/**
 * Sends one hostile message and measures: the time until the window shows its outcome, the time of one
 * answer of the page right after, and whether `reach` (a button) is in the window, uncovered.
 */
async function hostile(page, server, message, shown, reach) {
  const text = JSON.stringify(message);
  const t0 = Date.now();
  server.send(text);
  const v = await until(page, `the outcome of ${text.slice(0, 60)}`, shown, 120_000);
  const t_shown = Date.now() - t0;
  const t1 = Date.now();
  await page.eval("1");
  const t_answer = Date.now() - t1;
  const b = await button(page, reach);
  return { bytes: Buffer.byteLength(text), shown_ms: t_shown, answer_ms: t_answer, status: v.status, code: v.code, buttons: v.buttons.map((x) => x.text), reach: b };
}

async function main() {
  await startX();
  const server = signalingServer();
  const update = endlessUpdateServer();
  const agent = await startAgent();
  const { page } = agent;
  const pid = agent.proc.child.pid;
  await sleep(1000);
  const out = { cases: {} };

  // An "error" of 1 MB of Korean.
  await waiting(page, server);
  out.cases.error = await hostile(page, server, { type: "error", message: "오류 ".repeat(Math.floor((1 << 20) / 7)) },
    (v) => names(v) === "지원 받기", "지원 받기");

  // A join request whose names are 1 MB each; then 즉시 종료 as a mouse presses it.
  await waiting(page, server);
  out.cases.join_request = await hostile(page, server,
    { type: "join_request", who: { org: "회".repeat(350_000), name: "김".repeat(350_000) } },
    (v) => names(v) === "접속 승인,거절,즉시 종료", "즉시 종료");
  let t = Date.now();
  out.cases.join_request.pressed = !!(await press(page, "즉시 종료"))?.hit;
  out.cases.join_request.leave = !!(await server.until("leave", (r) => r.type === "leave" && r.at >= t).catch(() => null));
  out.cases.join_request.after = (await until(page, "ended", (v) => names(v) === "지원 받기")).status;

  // A "created" whose code is 10 MB.
  await waiting(page, server);
  out.cases.created = await hostile(page, server, { type: "created", code: "1".repeat(10_000_000), iceServers: [] },
    (v) => v.status.startsWith("서버 메시지를 처리하지 못했습니다"), "즉시 종료");
  t = Date.now();
  out.cases.created.pressed = !!(await press(page, "즉시 종료"))?.hit;
  out.cases.created.leave = !!(await server.until("leave", (r) => r.type === "leave" && r.at >= t).catch(() => null));

  // The server approves a join the customer never saw: the prompt, nothing captured or signalled; then 접속 승인.
  await waiting(page, server);
  const idle = ownThreads(pid);
  t = Date.now();
  server.send({ type: "approved" });
  const prompt = await until(page, "the consent prompt", (v) => names(v) === "접속 승인,거절,즉시 종료");
  await sleep(3000);
  const alone = {
    prompt: prompt.status,
    sent: server.since(t).map((r) => r.type),
    threads: [idle, ownThreads(pid)],
  };
  t = Date.now();
  alone.pressed = !!(await press(page, "접속 승인"))?.hit;
  await server.until("the offer", (r) => r.type === "signal" && r.kind === "offer" && r.at >= t).catch(() => null);
  await sleep(1500);
  alone.after_press = server.since(t).map((r) => (r.kind ? `${r.type}:${r.kind}` : r.type));
  alone.live = (await mainView(page)).status;
  alone.live_threads = ownThreads(pid);
  t = Date.now();
  await press(page, "즉시 종료");
  await server.until("leave", (r) => r.type === "leave" && r.at >= t);
  out.cases.approved_alone = alone;

  // A join request with who, approved by the server alone: the prompt names them; 거절 refuses.
  await waiting(page, server);
  server.send({ type: "join_request", who: { org: "다른 회사", name: "누군가" } });
  server.send({ type: "peer_ready" });
  const asked = await until(page, "the prompt", (v) => names(v) === "접속 승인,거절,즉시 종료");
  await sleep(1500);
  t = Date.now();
  await press(page, "거절");
  const refused = await until(page, "waiting again", (v) => names(v) === "즉시 종료");
  await sleep(1500);
  out.cases.refused = { prompt: asked.status, after: refused.status, sent: server.since(t).map((r) => r.type), threads: [idle, ownThreads(pid)] };

  // The update answer that never ends: read no further than its bound, and the window lives on.
  out.update = {
    requests: update.requests,
    written: update.written,
    let_go_ms: update.closed_at && update.requested_at ? update.closed_at - update.requested_at : null,
    banner: await page.eval(`[...document.querySelectorAll(".banner .section-label")].map((l) => l.textContent)`),
    alive: (await page.eval("1 + 1")) === 2,
  };
  out.agent_alive = agent.proc.child.exitCode === null;
  await agent.stop();
  await server.close();
  await update.close();
  process.stdout.write(JSON.stringify(out) + "\n");
}

main()
  .catch((err) => {
    log(err.stack ?? String(err));
    process.exitCode = 1;
  })
  .finally(() => stopAll());
