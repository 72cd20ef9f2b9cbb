import { describe, expect, it } from "vitest";
import { ICE_WATCHDOG_MS, TEXT } from "./controller";
import { MAX_EARLY_CANDIDATES } from "./peer-link";
import { deferred, flush, type Harness, last } from "./testing/fakes";
import { connected, join_request, live, started, waiting } from "./testing/scenario";

const answer = (sdp = "answer-sdp") => ({ type: "signal", payload: { kind: "answer", sdp } });
const ice = (candidate: string, sdpMid: string | null = "0", sdpMLineIndex: number | null = 0) => ({
  type: "signal",
  payload: { kind: "ice", candidate, sdpMid, sdpMLineIndex },
});

describe("ensure_peer", () => {
  it("creates the four channels in order, then the offer; frames takes array buffers", async () => {
    const h = await join_request(await started());
    const pc = h.peer();
    expect(pc.log.slice(0, 6)).toEqual([
      "channel:input",
      "channel:chat",
      "channel:tools",
      "channel:frames",
      "createOffer",
      "setLocalDescription",
    ]);
    expect(pc.offers).toEqual([undefined]);
    expect(pc.channel("frames").binaryType).toBe("arraybuffer");
  });

  it("a second call while the offer is pending returns the same peer at once", async () => {
    const gate = deferred();
    const h = await waiting(await started());
    const first = h.c.peer_link.ensure();
    h.peer().offer_gate = gate.promise;
    const second = await h.c.peer_link.ensure();
    expect(second).toBe(h.peer());
    gate.resolve();
    expect(await first).toBe(second);
    expect(h.peers.length).toBe(1);
  });
});

describe("remote answer and candidates", () => {
  it("candidates before the answer are added right after it, in arrival order, once each", async () => {
    const h = await live(await started());
    const pc = h.peer();
    h.socket().server_send(ice("r-1"));
    h.socket().server_send(ice("r-2", null, null));
    await flush();
    expect(pc.added).toEqual([]);
    expect(h.c.peer_link.remote_candidates.length).toBe(2);
    h.socket().server_send(answer());
    h.socket().server_send(ice("r-3"));
    await flush();
    expect(pc.log.filter((l) => /Remote|addIce/.test(l))).toEqual([
      "setRemoteDescription",
      "addIceCandidate:r-1",
      "addIceCandidate:r-2",
      "addIceCandidate:r-3",
    ]);
    expect(pc.added).toEqual([
      { candidate: "r-1", sdpMid: "0", sdpMLineIndex: 0 },
      { candidate: "r-2", sdpMid: null, sdpMLineIndex: null },
      { candidate: "r-3", sdpMid: "0", sdpMLineIndex: 0 },
    ]);
    expect(h.c.peer_link.remote_candidates).toEqual([]);
    expect(h.c.peer_link.answer_applied).toBe(true);
  });

  it("candidates before the answer are kept up to the cap; the first ones go in, later ones directly", async () => {
    const h = await live(await started());
    const pc = h.peer();
    for (let i = 0; i < MAX_EARLY_CANDIDATES + 50; i++) h.socket().server_send(ice(`early-${i}`));
    await flush();
    expect(h.c.peer_link.remote_candidates.length).toBe(MAX_EARLY_CANDIDATES);
    h.socket().server_send(answer());
    h.socket().server_send(ice("after"));
    await flush();
    const added = pc.added.map((c) => c.candidate);
    expect(added.length).toBe(MAX_EARLY_CANDIDATES + 1);
    expect([added[0], added[MAX_EARLY_CANDIDATES - 1], added[MAX_EARLY_CANDIDATES]]).toEqual([
      "early-0",
      `early-${MAX_EARLY_CANDIDATES - 1}`,
      "after",
    ]);
  });

  it("a candidate right behind an answer waits until the remote description is set", async () => {
    const gate = deferred();
    const h = await live(await started());
    const pc = h.peer();
    pc.remote_gate = gate.promise;
    h.socket().server_send(answer());
    h.socket().server_send(ice("r-1"));
    await flush();
    expect(pc.log.filter((l) => l.startsWith("addIce"))).toEqual([]);
    gate.resolve();
    await flush();
    expect(pc.log.filter((l) => /remoteDescriptionSet|addIce/.test(l))).toEqual([
      "remoteDescriptionSet",
      "addIceCandidate:r-1",
    ]);
    // Added directly, not parked in the queue.
    expect(h.c.peer_link.remote_candidates).toEqual([]);
  });

  it("a rejected candidate is skipped silently; the others still go in", async () => {
    const h = await live(await started());
    const pc = h.peer();
    pc.reject_candidate = (c) => c.candidate === "bad";
    for (const c of ["a", "bad", "b"]) h.socket().server_send(ice(c));
    h.socket().server_send(answer());
    h.socket().server_send(ice("bad"));
    await flush();
    expect(pc.added.map((c) => c.candidate)).toEqual(["a", "b"]);
    expect(h.c.status.value).toBe("화면 공유를 시작하는 중입니다…");
  });

  it("a refused answer is reported and its candidates stay queued", async () => {
    const h = await live(await started());
    const pc = h.peer();
    pc.fail_remote = "bad sdp";
    h.socket().server_send(ice("r-1"));
    h.socket().server_send(answer());
    await flush();
    expect(h.c.status.value).toBe("서버 메시지를 처리하지 못했습니다: bad sdp");
    expect(h.c.peer_link.remote_candidates.map((c) => c.candidate)).toEqual(["r-1"]);
    expect(h.c.peer_link.answer_applied).toBe(false);
  });
});

describe("ICE watchdog", () => {
  const restarts = (h: Awaited<ReturnType<typeof live>>) => h.peer().offers.filter((o) => o?.iceRestart).length;

  it.each([
    ["checking", false, 1],
    ["new", false, 1],
    ["disconnected", false, 1],
    ["connected", false, 0],
    ["completed", false, 0],
    ["checking", true, 0],
  ])("ICE %s, frames open %s at expiry: %i restart(s)", async (ice_state, frames_open, expected) => {
    const h = await live(await started());
    const pc = h.peer();
    pc.iceConnectionState = ice_state;
    if (frames_open) pc.channel("frames").readyState = "open";
    await h.clock.advance(ICE_WATCHDOG_MS - 1);
    expect(restarts(h)).toBe(0);
    await h.clock.advance(1);
    expect(restarts(h)).toBe(expected);
    if (expected) {
      expect(h.c.status.value).toBe(TEXT.ice_restarting);
      expect(last(h.socket().messages)).toEqual({
        type: "signal",
        payload: { kind: "offer", sdp: "restart-sdp-2" },
      });
    }
  });

  it("is cancelled when frames opens", async () => {
    const h = await live(await started());
    expect(h.c.peer_link.watchdog).not.toBeNull();
    h.peer().channel("frames").remote_open();
    expect(h.c.peer_link.watchdog).toBeNull();
    await h.clock.advance(ICE_WATCHDOG_MS * 2);
    expect(restarts(h)).toBe(0);
  });

  it("is not started by the server's approved", async () => {
    const h = await live(await started());
    h.peer().channel("frames").remote_open();
    h.socket().server_send({ type: "approved" });
    await flush();
    expect(h.bridge.callsOf("start_capture").length).toBe(2);
    expect(h.c.peer_link.watchdog).toBeNull();
  });

  it("restarts at most once: a later failed state changes nothing", async () => {
    const h = await live(await started());
    const pc = h.peer();
    pc.iceConnectionState = "checking";
    await h.clock.advance(ICE_WATCHDOG_MS);
    expect(restarts(h)).toBe(1);
    h.c.status.value = "마지막 상태";
    pc.set_connection_state("failed");
    await flush();
    expect(restarts(h)).toBe(1);
    expect(h.c.status.value).toBe("마지막 상태");
  });

  it("the failed connection state restarts on its own", async () => {
    const h = await connected(await started());
    h.peer().set_connection_state("failed");
    await flush();
    expect(restarts(h)).toBe(1);
    expect(h.c.peer_link.ice_restarted).toBe(true);
  });

  it("a restart offer that cannot be made says so; the state stays", async () => {
    const h = await live(await started());
    h.peer().fail_restart_offer = "no route";
    h.peer().set_connection_state("failed");
    await flush();
    expect([h.c.state.value, h.c.status.value]).toEqual(["live", "연결에 실패했습니다. 즉시 종료 후 다시 시도해 주세요."]);
  });

  it.each([
    // what the status showed when the path came back; what it shows then
    ["the restart's text", null, TEXT.live],
    ["the failed restart's text", "fail", TEXT.live],
    ["a newer text", "newer", "화면 표시를 열지 못했습니다: 창 없음"],
  ])("connected again after the restart with %s shown: %s", async (_, before, after) => {
    const h = await connected(await started());
    const pc = h.peer();
    if (before === "fail") pc.fail_restart_offer = "no route";
    pc.set_connection_state("failed");
    await flush();
    if (before === "newer") h.c.status.value = "화면 표시를 열지 못했습니다: 창 없음";
    pc.set_connection_state("connecting");
    expect(h.c.status.value).not.toBe(TEXT.live);
    pc.set_connection_state("connected");
    expect([h.c.state.value, h.c.status.value]).toEqual(["live", after]);
  });

  it("a connection that never stalled keeps whatever status it shows", async () => {
    const h = await connected(await started());
    h.peer().set_connection_state("connected");
    expect(h.c.status.value).toBe(TEXT.approving);
  });

  it("a failed state of a peer already torn down does not touch the new one", async () => {
    const h = await live(await started());
    const old = h.peer();
    h.socket().server_send({ type: "peer_left" });
    h.socket().server_send({ type: "join_request" });
    await flush();
    old.set_connection_state("failed");
    await flush();
    expect(h.c.peer_link.ice_restarted).toBe(false);
    expect(h.peer().offers.length).toBe(1);
  });
});

describe("reset_peer", () => {
  const teardown_calls = (names: string[]) => names.filter((n) => ["hide_chat_toast", "hide_overlay", "stop_stream"].includes(n));

  it.each([
    ["never shown", false, ["stop_stream", "hide_chat_toast"]],
    ["shown", true, ["stop_stream", "hide_chat_toast", "hide_overlay"]],
  ])("overlay %s: stop_stream first, so queued input is dropped at once, then the windows", async (_, shown, expected) => {
    const h = await connected(await started());
    if (shown) {
      h.peer().channel("tools").remote_send({ kind: "laser_move", x: 0.5, y: 0.5 });
      await h.clock.advance(200);
      expect(h.c.overlay.overlay_shown).toBe(true);
    }
    h.bridge.clear();
    h.c.reset_peer();
    expect(h.bridge.names()).toEqual(expected);
    expect(h.c.overlay.overlay_shown).toBe(false);
  });

  it("with no peer still calls hide_chat_toast and stop_stream", async () => {
    const h = await started();
    h.bridge.clear();
    h.c.reset_peer();
    expect(teardown_calls(h.bridge.names())).toEqual(["stop_stream", "hide_chat_toast"]);
  });

  it("closes everything, clears the session-side fields and keeps code, ice servers and the chat log", async () => {
    const h = await connected(await started());
    const pc = h.peer();
    pc.channel("chat").remote_send({ kind: "chat", id: "s1", text: "hi" });
    h.socket().server_send(ice("late"));
    await flush();
    h.c.input_error.value = "kept";
    h.c.reset_peer();
    expect(pc.closed).toBe(true);
    expect(pc.channels.map((c) => c.closed)).toEqual([true, true, true, true]);
    expect({
      peer: h.c.peer_link.peer,
      input: h.c.input.channel,
      chat: h.c.chat.channel,
      tools: h.c.overlay.channel,
      frames: h.c.peer_link.frames_channel,
      stream: (h.c.frame_relay?.stream ?? null),
      approved: h.c.signaling.approved,
      started_at: h.c.started_at.value,
      chat_open: h.c.chat_open.value,
      watchdog: h.c.peer_link.watchdog,
      answer_applied: h.c.peer_link.answer_applied,
      remote_candidates: h.c.peer_link.remote_candidates,
    }).toEqual({
      peer: null,
      input: null,
      chat: null,
      tools: null,
      frames: null,
      stream: null,
      approved: false,
      started_at: null,
      chat_open: false,
      watchdog: null,
      answer_applied: false,
      remote_candidates: [],
    });
    expect(h.c.code.value).toBe("12345678");
    expect(h.c.ice_servers.length).toBe(1);
    expect(h.c.chat_log.value.length).toBe(1);
    expect(h.c.input_error.value).toBe("kept");
    expect(h.c.signaling.socket).not.toBeNull();
  });

  it.each([
    ["즉시 종료", true, (h: Harness) => h.c.end_session()],
    ["거절", false, (h: Harness) => h.c.reject_join()],
    ["the supporter leaves", true, (h: Harness) => h.socket().server_send({ type: "peer_left" })],
    ["the server ends", true, (h: Harness) => h.socket().server_send({ type: "ended" })],
    ["the connection is lost", true, (h: Harness) => h.socket().server_close()],
  ])("%s closes the frames channel (opened %s), not only forgets it", async (_, opened, end) => {
    const h = await (opened ? connected : join_request)(await started());
    const frames = h.peer().channel("frames");
    end(h);
    await flush();
    expect(frames.closed).toBe(true);
    expect(h.c.peer_link.frames_channel).toBeNull();
    // A frame the stream loop still delivers goes nowhere, and the stream channel is closed too.
    frames.readyState = "open";
    h.bridge.streams[0]?.push(new ArrayBuffer(1));
    expect(frames.sent).toEqual([]);
    expect(h.bridge.streams.filter((s) => !s.closed)).toEqual([]);
  });

  it("a pending mouse move is never injected after teardown", async () => {
    const h = await connected(await started());
    h.peer().channel("input").remote_send({ type: "mouse_move", x: 0.1, y: 0.2 });
    h.socket().server_send({ type: "peer_left" });
    await flush();
    await h.clock.advance(50);
    expect(h.bridge.callsOf("inject_input")).toEqual([]);
    expect(h.c.input.pending_move).toBeNull();
  });

  it("peer_left while live hides overlay and chat, stops the stream and clears the clock, keeping the code", async () => {
    const h = await connected(await started());
    h.peer().channel("tools").remote_send({ kind: "laser_move", x: 0.5, y: 0.5 });
    await h.clock.advance(200);
    expect([h.c.chat_open.value, h.c.started_at.value !== null]).toEqual([true, true]);
    h.socket().server_send({ type: "peer_left" });
    await flush();
    expect(teardown_calls(h.bridge.names()).slice(-3)).toEqual(["stop_stream", "hide_chat_toast", "hide_overlay"]);
    expect([h.c.state.value, h.c.code.value, h.c.chat_open.value, h.c.started_at.value]).toEqual([
      "waiting",
      "12345678",
      false,
      null,
    ]);
  });
});
