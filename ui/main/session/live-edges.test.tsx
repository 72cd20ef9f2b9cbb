// The edges of what the supporter may do: only inside a live session the customer approved, and
// nothing of it outlives the session's end, whichever way it ends.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { MainWindow } from "../MainWindow";
import { TEXT } from "./controller";
import { flush, type Harness } from "./testing/fakes";
import { connected, join_request, started } from "./testing/scenario";
import type { SessionState } from "./types";

const key = (type: "key_down" | "key_up", code: string) => ({
  type,
  key: code,
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: type === "key_down" && code.startsWith("Shift"),
  metaKey: false,
});
const button = (type: "mouse_down" | "mouse_up") => ({ type, button: "left", x: 0.5, y: 0.5 });
const LASER = { kind: "laser", x: 0.5, y: 0.5, color: "#ff0000" };
const CHAT = { kind: "chat", id: "s1", text: "안녕하세요", at: 1 };

/** What the supporter's side tries once on every channel of the current peer, and what of it went through. */
async function supporterTries(h: Harness, channels = h.peers[h.peers.length - 1]?.channels ?? []) {
  const before = {
    injected: h.bridge.callsOf("inject_input").length,
    overlay: h.bridge.callsOf("show_overlay").length + h.bridge.emitted.length,
    chat: h.c.chat_log.value.length,
    frames: channels.find((c) => c.label === "frames")?.sent.length ?? 0,
  };
  for (const ch of channels) {
    // The supporter's end of a channel may still be open while ours is closed.
    ch.readyState = "open";
    if (ch.label === "input") ch.remote_send({ type: "text", text: "x" });
    if (ch.label === "tools") ch.remote_send(LASER);
    if (ch.label === "chat") ch.remote_send(CHAT);
  }
  for (const s of h.bridge.streams) s.push(new ArrayBuffer(8));
  await h.clock.advance(200);
  const posted: string[] = [];
  if (h.bridge.callsOf("inject_input").length > before.injected) posted.push("input");
  if (h.bridge.callsOf("show_overlay").length + h.bridge.emitted.length > before.overlay) posted.push("overlay");
  if (h.c.chat_log.value.length > before.chat) posted.push("chat");
  if ((channels.find((c) => c.label === "frames")?.sent.length ?? 0) > before.frames) posted.push("frames");
  return posted;
}

let root: HTMLElement | null = null;
afterEach(() => {
  if (root) act(() => render(null, root!));
  root = null;
});

/** The action buttons the main window shows for the controller's state. */
function buttons(h: Harness): string[] {
  root ??= document.body.appendChild(document.createElement("div"));
  act(() => render(<MainWindow view={h.c} />, root!));
  return [...root.querySelectorAll(".actions button")].map((b) => b.textContent ?? "");
}

const ALL = ["input", "overlay", "chat", "frames"];

describe("a live session and each server message", () => {
  const server = (msg: unknown) => (h: Harness) => h.socket().server_send(msg);
  // Message; the state after it; the buttons then; whether the supporter still acts afterwards.
  const rows: Array<[string, (h: Harness) => void, SessionState, string[], boolean]> = [
    ["created", server({ type: "created", code: "87654321", iceServers: [] }), "waiting", ["즉시 종료"], false],
    ["waiting", server({ type: "waiting" }), "waiting", ["즉시 종료"], false],
    ["join_request", server({ type: "join_request" }), "join_request", ["접속 승인", "거절", "즉시 종료"], false],
    ["error", server({ type: "error", message: "점검" }), "error", ["지원 받기"], false],
    ["peer_left", server({ type: "peer_left" }), "waiting", ["즉시 종료"], false],
    ["ended", server({ type: "ended" }), "ended", ["지원 받기"], false],
    ["approved", server({ type: "approved" }), "live", ["즉시 종료"], true],
    ["peer_ready", server({ type: "peer_ready" }), "live", ["즉시 종료"], true],
    ["an answer", server({ type: "signal", payload: { kind: "answer", sdp: "a" } }), "live", ["즉시 종료"], true],
    ["a candidate", server({ type: "signal", payload: { kind: "ice", candidate: "c", sdpMid: "0", sdpMLineIndex: 0 } }), "live", ["즉시 종료"], true],
    ["an unknown type", server({ type: "whatever" }), "live", ["즉시 종료"], true],
    ["the socket's error", (h) => h.socket().server_error(), "error", ["지원 받기"], false],
  ];

  it.each(rows)("%s", async (_, message, state, shown, still) => {
    const h = await connected(await started());
    expect(await supporterTries(h)).toEqual(ALL);
    const calls = h.bridge.calls.length;
    message(h);
    await flush();
    expect(h.c.state.value).toBe(state);
    expect(buttons(h)).toEqual(shown);
    // 즉시 종료 is offered exactly while the supporter can still act.
    const names = h.bridge.names().slice(calls);
    expect(names.includes("stop_stream")).toBe(!still);
    expect(names.includes("hide_overlay")).toBe(!still);
    expect(await supporterTries(h)).toEqual(still ? ALL : []);
    if (!still) expect(h.bridge.names().slice(calls).filter((n) => n === "inject_input")).toEqual([]);
  });

  it("waiting after live says the supporter is gone, not that support goes on", async () => {
    const h = await connected(await started());
    h.socket().server_send({ type: "waiting" });
    await flush();
    expect(h.c.status.value).toBe(TEXT.peer_left);
  });
});

describe("before the customer approves", () => {
  const server = (msg: unknown) => (h: Harness) => h.socket().server_send(msg);
  const rows: Array<[string, (h: Harness) => void]> = [
    ["an answer", server({ type: "signal", payload: { kind: "answer", sdp: "a" } })],
    ["a candidate", server({ type: "signal", payload: { kind: "ice", candidate: "c", sdpMid: "0", sdpMLineIndex: 0 } })],
    ["the server's approval", server({ type: "approved" })],
  ];

  it.each(rows)("%s applies nothing, and the supporter's channels reach nothing", async (_, message) => {
    const h = await join_request(await started());
    const pc = h.peer();
    message(h);
    await flush();
    expect([pc.remoteDescription, pc.added, h.c.peer_link.remote_candidates]).toEqual([null, [], []]);
    for (const ch of pc.channels) ch.remote_open();
    expect(await supporterTries(h)).toEqual([]);
    expect([h.c.state.value, h.c.chat_open.value]).toEqual(["join_request", false]);
    expect(h.bridge.streams).toEqual([]);
  });

  it("an early signal is only counted: the consent prompt stays", async () => {
    const h = await join_request(await started());
    const prompt = h.c.status.value;
    h.socket().server_send({ type: "signal", payload: { kind: "answer", sdp: "a" } });
    await flush();
    expect([h.c.status.value, h.c.dropped_signals, h.peer().remoteDescription]).toEqual([prompt, 1, null]);
  });

  it("the approval hands the channels over, also those that opened before it", async () => {
    const h = await join_request(await started());
    for (const ch of h.peer().channels) ch.remote_open();
    h.c.approve_join();
    await flush();
    expect(h.c.chat_open.value).toBe(true);
    expect(await supporterTries(h)).toEqual(ALL);
    h.socket().server_send({ type: "signal", payload: { kind: "answer", sdp: "a" } });
    await flush();
    expect(h.peer().remoteDescription).toEqual({ type: "answer", sdp: "a" });
  });
});

describe("every end of a session with inputs held", () => {
  const ends: Array<[string, (h: Harness) => void]> = [
    ["즉시 종료", (h) => h.c.end_session()],
    ["거절", (h) => h.c.reject_join()],
    ["the supporter leaves", (h) => h.socket().server_send({ type: "peer_left" })],
    ["the server ends it", (h) => h.socket().server_send({ type: "ended" })],
    ["the connection is lost", (h) => h.socket().server_close()],
    ["a server error", (h) => h.socket().server_send({ type: "error", message: "x" })],
    ["the window closes", (h) => h.c.dispose()],
  ];
  const held: Array<[string, unknown[], unknown[]]> = [
    ["one modifier", [key("key_down", "ShiftLeft")], [key("key_up", "ShiftLeft")]],
    ["two keys", [key("key_down", "KeyA"), key("key_down", "KeyB")], [key("key_up", "KeyB"), key("key_up", "KeyA")]],
    ["a button", [button("mouse_down")], [button("mouse_up")]],
    [
      "a drag in progress",
      [button("mouse_down"), { type: "mouse_move", x: 0.6, y: 0.6 }],
      [{ type: "mouse_move", x: 0.7, y: 0.7 }, button("mouse_up")],
    ],
  ];
  const rows = ends.flatMap(([end, run]) => held.map(([what, presses, releases]) => [end, what, run, presses, releases] as const));

  it.each(rows)("%s with %s: stop_stream, and no input after it", async (_end, _what, end, presses, releases) => {
    const h = await connected(await started());
    const input = h.peer().channel("input");
    for (const e of presses) input.remote_send(e);
    const mark = h.bridge.calls.length;
    end(h);
    await flush();
    // The supporter's releases and more arrive late on a channel that is still open at its end.
    input.readyState = "open";
    for (const e of releases) input.remote_send(e);
    input.remote_send({ type: "text", text: "late" });
    await h.clock.advance(100);
    const names = h.bridge.names().slice(mark);
    const stop = names.indexOf("stop_stream");
    expect(stop).toBeGreaterThan(-1);
    expect(names.slice(stop).filter((n) => n === "inject_input")).toEqual([]);
    // What went through before the end did so in order; the native side releases what it still holds.
    const injected = h.bridge.callsOf("inject_input").map((c) => (c.args.event as { type: string }).type);
    expect(injected).toEqual(presses.map((e) => (e as { type: string }).type).filter((t) => t !== "mouse_move"));
  });
});
