// A whole session between the viewer and a scripted agent in a second
// Chromium page: the agent offers the four channels, the viewer answers,
// frames are painted and input, pen, chat travel back. It needs a network
// namespace (scripts/in-netns.sh), because Chromium's WebRTC skips loopback.
import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import type { Page } from "playwright-core";
import { haveChromium, solidTileMessage, type SolidTile, viewerRig } from "./browser.js";

const skip = !haveChromium ? "no Chromium" : process.env.VISTELO_NETNS !== "1" ? "needs scripts/in-netns.sh" : false;

/** Runs in the agent page: the offerer side as the agent plays it. */
function agentScript(signalUrl: string): void {
  const a: any = {
    code: null, state: "connecting", received: { input: [], tools: [], chat: [] }, framesOpen: false, closed: [] as string[],
    held: [] as unknown[], approved: false, delivered: [] as Array<[number, number]>,
  };
  (window as any).agent = a;
  const ws = new WebSocket(signalUrl);
  const send = (m: unknown) => ws.send(JSON.stringify(m));
  const signal = (payload: unknown) => (a.approved ? send({ type: "signal", payload }) : a.held.push(payload));
  ws.onopen = () => send({ type: "hello", role: "agent" });
  ws.onmessage = async (ev) => {
    const m = JSON.parse(ev.data);
    if (m.type === "created") { a.code = m.code; a.state = "waiting"; }
    if (m.type === "join_request") {
      a.state = "join_request";
      a.who = m.who;
      const pc = new RTCPeerConnection({ iceServers: m.iceServers ?? [] });
      a.pc = pc;
      a.channels = {};
      for (const label of ["input", "chat", "tools", "frames"]) {
        const ch = pc.createDataChannel(label);
        ch.binaryType = "arraybuffer";
        a.channels[label] = ch;
        ch.onmessage = (e) => {
          // On "frames" the viewer answers each message: its size and the count it carries.
          if (label === "frames") a.delivered.push([e.data.byteLength, new DataView(e.data).getUint32(0, true)]);
          else a.received[label]?.push(JSON.parse(e.data));
        };
        ch.onclose = () => a.closed.push(label);
      }
      a.channels.frames.onopen = () => { a.framesOpen = true; };
      pc.onicecandidate = (e) => {
        if (e.candidate) signal({ kind: "ice", candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid, sdpMLineIndex: e.candidate.sdpMLineIndex });
      };
      await pc.setLocalDescription(await pc.createOffer());
      signal({ kind: "offer", sdp: pc.localDescription!.sdp });
    }
    if (m.type === "signal" && m.payload.kind === "answer") {
      await a.pc.setRemoteDescription({ type: "answer", sdp: m.payload.sdp });
      a.answers = (a.answers ?? 0) + 1;
    }
    if (m.type === "signal" && m.payload.kind === "ice") await a.pc.addIceCandidate(m.payload).catch(() => {});
    if (m.type === "peer_left") a.state = "peer_left";
  };
  a.approve = () => {
    send({ type: "approve" });
    a.approved = true;
    for (const p of a.held.splice(0)) send({ type: "signal", payload: p });
    a.state = "live";
  };
  a.sendFrame = (message: string) => a.channels.frames.send(Uint8Array.from(atob(message), (c) => c.charCodeAt(0)));
  a.restartIce = async () => {
    await a.pc.setLocalDescription(await a.pc.createOffer({ iceRestart: true }));
    signal({ kind: "offer", sdp: a.pc.localDescription.sdp });
  };
  a.sendChat = (text: string) => a.channels.chat.send(JSON.stringify({ kind: "chat", id: "agent1", text, at: Date.now() }));
  a.end = () => {
    send({ type: "leave" });
    a.pc.close();
  };
}

describe("viewer and a scripted agent over WebRTC", { skip }, () => {
  const rig = viewerRig();
  let agent: Page;
  let viewer: Page;
  const errors = rig.errors;

  before(async () => {
    agent = await rig.newPage();
    viewer = await rig.newPage({ viewport: { width: 1200, height: 800 } });
    await agent.goto(`${rig.server.httpUrl}/viewer/config.json`);
    await agent.evaluate(agentScript, rig.server.signalUrl);
    await agent.waitForFunction(() => (window as any).agent.code);
  });

  const A = <T>(fn: string): Promise<T> => agent.evaluate(fn) as Promise<T>;
  const V = <T>(fn: string): Promise<T> => viewer.evaluate(fn) as Promise<T>;
  const until = (page: Page, fn: string, timeout = 10_000) => page.waitForFunction(fn, undefined, { timeout });
  // The viewer's content policy forbids eval, which string predicates need once
  // they poll; function predicates are sent whole and work.
  const untilViewer = <A>(fn: (arg: A) => unknown, arg: A, timeout = 10_000) => viewer.waitForFunction(fn as (arg: unknown) => unknown, arg, { timeout });
  const viewerState = (s: string) => untilViewer((s) => (window as any).__viewer.state === s, s);
  const sendFrame = async (width: number, height: number, key: boolean, tiles: SolidTile[]) => {
    const message = await agent.evaluate(solidTileMessage, { frameModule: "/viewer/src/frame.js", width, height, key, tiles });
    await agent.evaluate((m) => (window as any).agent.sendFrame(m), message);
  };

  test("join, approve, channels open, the viewer goes live", async () => {
    const code = await A<string>("agent.code");
    await viewer.goto(`${rig.server.httpUrl}/viewer/?code=${code}&name=${encodeURIComponent("최지원")}&autojoin=1`);
    await until(agent, "agent.state === 'join_request'");
    assert.deepEqual(await A("agent.who"), { org: "Vistelo 지원팀", name: "최지원" });
    await viewerState("pending");
    await agent.evaluate("agent.approve()");
    await until(agent, "agent.framesOpen");
    await viewerState("live");
    await untilViewer((s) => Object.values((window as any).__viewer.channels).every((c) => c === s), "open");
  });

  test("a key frame and a delta frame are painted in order", async () => {
    await sendFrame(200, 100, true, [[0, 0, 100, 100, "#ff0000"], [100, 0, 100, 100, "#0000ff"]]);
    await sendFrame(200, 100, false, [[100, 0, 100, 100, "#00ff00"]]);
    await untilViewer((n) => (window as any).__viewer.messages === n, 2);
    const v = await V<any>("__viewer.snapshot()");
    assert.deepEqual(v.lastFrameSize, { width: 200, height: 100 });
    assert.equal(v.firstMessage.key, true);
    assert.deepEqual([v.counts.keyMessages, v.counts.deltaMessages], [1, 1]);
    const px = await V<number[]>("[...__viewer.canvas.getContext('2d').getImageData(150, 50, 1, 1).data].slice(0, 3)");
    assert.ok(px[1] > 200 && px[0] < 40 && px[2] < 40, `green expected, got ${px}`);
    assert.ok(v.stats.bytes > 0);
    // Each message is answered with the count of messages received so far.
    await until(agent, "agent.delivered.length >= 2");
    assert.deepEqual(await A("agent.delivered"), [[4, 1], [4, 2]]);
  });

  test("a click at the canvas centre arrives as move, down, up at 0.5, 0.5", async () => {
    const box = (await viewer.locator("#screen").boundingBox())!;
    await viewer.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await until(agent, "agent.received.input.some((e) => e.type === 'mouse_up')");
    const events = await A<any[]>("agent.received.input");
    const down = events.find((e) => e.type === "mouse_down");
    const up = events.find((e) => e.type === "mouse_up");
    assert.equal(down.button, "left");
    for (const e of [down, up]) {
      assert.ok(Math.abs(e.x - 0.5) < 0.01 && Math.abs(e.y - 0.5) < 0.01, JSON.stringify(e));
    }
    assert.ok(events.indexOf(down) < events.indexOf(up));
  });

  test("typing sends key events; text without keys goes as text", async () => {
    await agent.evaluate("agent.received.input.length = 0");
    await viewer.keyboard.type("hi");
    await viewer.keyboard.press("Shift+Enter");
    await viewer.keyboard.insertText("안녕");
    await until(agent, "agent.received.input.some((e) => e.type === 'text')");
    const events = await A<any[]>("agent.received.input");
    const keys = events.filter((e) => e.type === "key_down").map((e) => `${e.key}/${e.code}/${e.shiftKey}`);
    assert.deepEqual(keys, ["h/KeyH/false", "i/KeyI/false", "Shift/ShiftLeft/true", "Enter/Enter/true"]);
    assert.equal(events.filter((e) => e.type === "key_up").length, 4);
    assert.deepEqual(events.filter((e) => e.type === "text"), [{ type: "text", text: "안녕" }]);
  });

  test("pen strokes, laser, undo and clear go out on tools", async () => {
    await viewer.click("#tool-pen");
    const box = (await viewer.locator("#screen").boundingBox())!;
    await viewer.mouse.move(box.x + box.width * 0.25, box.y + box.height * 0.25);
    await viewer.mouse.down();
    await viewer.mouse.move(box.x + box.width * 0.75, box.y + box.height * 0.75, { steps: 10 });
    await viewer.mouse.up();
    await viewer.click("#tool-undo");
    await viewer.click("#tool-laser");
    await viewer.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5);
    await viewer.click("#tool-clear");
    await viewer.click("#tool-control");
    await until(agent, "agent.received.tools.some((e) => e.kind === 'clear')");
    const tools = await A<any[]>("agent.received.tools");
    const strokes = tools.filter((e) => e.kind === "stroke");
    assert.ok(strokes.length >= 1);
    assert.equal(new Set(strokes.map((s) => s.id)).size, 1, "one stroke id");
    assert.match(strokes[0].color, /^#[0-9a-f]{6}$/i);
    const points = strokes.flatMap((s) => s.points);
    assert.ok(Math.abs(points[0].x - 0.25) < 0.01 && Math.abs(points.at(-1).x - 0.75) < 0.01);
    const kinds = tools.map((e) => e.kind).filter((k, i, all) => k !== all[i - 1]);
    // Leaving the canvas for the clear button hides the laser, and so does leaving the laser tool.
    assert.deepEqual(kinds, ["stroke", "undo", "laser", "laser_hide", "clear", "laser_hide"]);
    const input = await A<any[]>("agent.received.input");
    assert.ok(!input.some((e) => e.type === "mouse_down" && Math.abs(e.x - 0.25) < 0.01), "pen drags are not clicks");
  });

  test("chat goes both ways", async () => {
    await viewer.fill("#chat-input", "  잠시만요  ");
    await viewer.click("#chat-send");
    await until(agent, "agent.received.chat.length === 1");
    const [msg] = await A<any[]>("agent.received.chat");
    assert.deepEqual(Object.keys(msg), ["kind", "id", "text", "at"]);
    assert.equal(msg.text, "잠시만요");
    await agent.evaluate("agent.sendChat('네, 보고 있어요')");
    await untilViewer((n) => (window as any).__viewer.chatLog.length === n, 2);
    assert.deepEqual((await V<any[]>("__viewer.chatLog")).map((c) => [c.mine, c.text]), [[true, "잠시만요"], [false, "네, 보고 있어요"]]);
    assert.equal(await viewer.textContent("#chat-log li.theirs"), "네, 보고 있어요");
  });

  test("an ICE restart offer is answered and the stream goes on", async () => {
    await agent.evaluate("agent.restartIce()");
    await until(agent, "agent.answers === 2");
    await sendFrame(200, 100, false, [[0, 0, 100, 100, "#ffffff"]]);
    await untilViewer((n) => (window as any).__viewer.messages === n, 3);
    assert.equal(await V("__viewer.state"), "live");
    const log = await V<{ dir: string; kind?: string }[]>("__viewer.signalLog");
    assert.equal(log.filter((e) => e.dir === "out" && e.kind === "answer").length, 2);
  });

  test("the agent ending closes the viewer's channels", async () => {
    await agent.evaluate("agent.end()");
    await viewerState("ended");
    await untilViewer((s) => Object.values((window as any).__viewer.channels).every((c) => c === s), "closed");
    assert.equal(await viewer.isDisabled("#join-button"), false);
    assert.deepEqual(errors, []);
  });
});
