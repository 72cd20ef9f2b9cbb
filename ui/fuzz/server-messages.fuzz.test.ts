// Server messages of any type and shape, in any order, between the customer's presses and the
// supporter's sends: the controller never throws out of a handler, keeps a valid state, and once the
// customer or the server has ended the session nothing of the supporter's is posted any more. What it
// shows of the server's texts stays bounded and clean, and on no connection is anything captured or
// signalled before the customer's approve left on it.
//
// With VISTELO_FUZZ_RULES=1 it also holds the controller to "nothing of the supporter's is posted
// unless the session is live and the customer approved it" (the session client's own change brings it).
import fc from "fast-check";
import { describe } from "vitest";
import { FakeDataChannel, flush, makeHarness, type Harness } from "../main/session/testing/fakes";
import { fuzzIt, hostileText } from "./fuzz";

const RULES = process.env.VISTELO_FUZZ_RULES === "1";
const STATES = new Set(["idle", "waiting", "join_request", "live", "ended", "error"]);

const who = fc.oneof(
  fc.record({ org: hostileText(20), name: hostileText(20) }, { requiredKeys: [] }),
  fc.record({ org: fc.string({ minLength: 60, maxLength: 300, unit: "binary" }), name: fc.string({ minLength: 60, maxLength: 300, unit: "grapheme" }) }),
  fc.constantFrom({ org: "\u202e원격\u202c지원", name: "\u2067김\u2069\u200f철수" }),
  fc.anything(),
);
const payload = fc.oneof(
  fc.record({ kind: fc.constant("answer"), sdp: fc.oneof(fc.constant("v=0"), fc.anything()) }, { requiredKeys: ["kind"] }),
  fc.record({ kind: fc.constant("ice"), candidate: fc.anything(), sdpMid: fc.anything(), sdpMLineIndex: fc.anything() }, { requiredKeys: ["kind"] }),
  fc.anything(),
);
const serverMessage = fc.oneof(
  { weight: 2, arbitrary: fc.record({ type: fc.constant("created"), code: fc.oneof(fc.constant("12345678"), fc.stringMatching(/^[0-9٠-٩０-９ ]{7,9}$/), fc.anything()), iceServers: fc.anything() }, { requiredKeys: ["type"] }) },
  { weight: 1, arbitrary: fc.constant({ type: "waiting" }) },
  { weight: 2, arbitrary: fc.record({ type: fc.constant("join_request"), who }, { requiredKeys: ["type"] }) },
  { weight: 2, arbitrary: fc.record({ type: fc.constantFrom("approved", "peer_ready", "peer_left", "ended") }) },
  { weight: 2, arbitrary: fc.record({ type: fc.constant("signal"), payload }, { requiredKeys: ["type"] }) },
  { weight: 1, arbitrary: fc.record({ type: fc.constant("error"), message: fc.oneof(fc.anything(), fc.string({ minLength: 150, maxLength: 600, unit: "binary" })) }, { requiredKeys: ["type"] }) },
  { weight: 1, arbitrary: fc.anything() },
);

type Action =
  | { kind: "server"; message: unknown; raw: boolean }
  | { kind: "press"; button: "start" | "approve" | "reject" | "end" }
  | { kind: "supporter"; channel: "input" | "chat" | "tools"; open: boolean }
  | { kind: "time"; ms: number }
  | { kind: "socket"; what: "open" | "close" | "error" };
const action: fc.Arbitrary<Action> = fc.oneof(
  { weight: 6, arbitrary: fc.record({ kind: fc.constant("server" as const), message: serverMessage, raw: fc.boolean() }) },
  { weight: 3, arbitrary: fc.record({ kind: fc.constant("press" as const), button: fc.constantFrom("start" as const, "approve" as const, "reject" as const, "end" as const) }) },
  { weight: 4, arbitrary: fc.record({ kind: fc.constant("supporter" as const), channel: fc.constantFrom("input" as const, "chat" as const, "tools" as const), open: fc.boolean() }) },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant("time" as const), ms: fc.integer({ min: 0, max: 4000 }) }) },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant("socket" as const), what: fc.constantFrom("open" as const, "close" as const, "error" as const) }) },
);

const SENDS = {
  input: { type: "text", text: "x" },
  chat: { kind: "chat", id: "m", text: "안녕하세요", at: 1 },
  tools: { kind: "laser", x: 0.5, y: 0.5, color: "#ff0000" },
};

/** What of the supporter's reached the customer's desktop so far. */
function supporterEffects(h: Harness): number {
  const posted = h.bridge.calls.filter((c) => c.name === "inject_input" || c.name === "show_overlay").length;
  return posted + h.bridge.emitted.length + h.c.chat_log.value.filter((m) => !m.mine).length;
}

async function play(actions: Action[]): Promise<void> {
  const h = makeHarness();
  h.c.start();
  await flush();
  // The peers of sessions that the customer or the server ended: nothing of theirs may act again.
  const ended = new Set<unknown>();
  const endCurrent = () => {
    const peer = h.peers[h.peers.length - 1];
    if (peer) ended.add(peer);
  };
  for (const a of actions) {
    const before = supporterEffects(h);
    const capturesBefore = h.bridge.calls.filter((c) => c.name === "start_capture").length;
    const stateBefore = h.c.state.value;
    switch (a.kind) {
      case "server": {
        const socket = h.sockets[h.sockets.length - 1];
        if (!socket || socket.readyState !== 1) break;
        // "raw": the text cut short by one character, so that it no longer parses.
        const text = JSON.stringify(a.message) ?? "null";
        socket.server_send(a.raw ? text.slice(0, -1) : text);
        const type = (a.message as { type?: unknown } | null)?.type;
        if (!a.raw && type === "ended") endCurrent();
        break;
      }
      case "press":
        if (a.button === "start") h.c.start_session();
        if (a.button === "approve") h.c.approve_join();
        if (a.button === "reject") h.c.reject_join();
        if (a.button === "end") {
          h.c.end_session();
          endCurrent();
        }
        break;
      case "supporter": {
        const peer = h.peers[h.peers.length - 1];
        const ch = peer?.channels.find((c) => c.label === a.channel) as FakeDataChannel | undefined;
        if (!ch) break;
        if (a.open && ch.readyState !== "open" && !ch.closed) ch.remote_open();
        // Sent even on a closed channel: a message already on its way is delivered late.
        ch.remote_send(SENDS[a.channel]);
        break;
      }
      case "time":
        await h.clock.advance(a.ms);
        break;
      case "socket": {
        const socket = h.sockets[h.sockets.length - 1];
        if (!socket || socket.closed) break;
        if (a.what === "open" && socket.readyState === 0) socket.server_open();
        if (a.what === "close") socket.server_close();
        if (a.what === "error") socket.server_error();
        break;
      }
    }
    await flush(2);
    await h.clock.advance(130); // the overlay's settle delay
    const state = h.c.state.value;
    if (!STATES.has(state)) throw new Error(`state ${String(state)}`);
    if (typeof h.c.code.value !== "string" || typeof h.c.status.value !== "string") throw new Error("code or status not text");
    if (!/^(?:[0-9]{8}|-{8})$/.test(h.c.code.value)) throw new Error(`code ${JSON.stringify(h.c.code.value.slice(0, 20))} kept`);
    // The longest of our own texts with the longest of the server's (200) or the requester's (2 × 64).
    if (h.c.status.value.length > 260) throw new Error(`a status of ${h.c.status.value.length} code units`);
    if (/\p{Cf}/u.test(h.c.status.value)) throw new Error("a format character in the status");
    const who = h.c.requester.value;
    if (who && (who.org.length > 64 || who.name.length > 64)) throw new Error("a requester's text over 64 code units");
    const socket = h.sockets[h.sockets.length - 1];
    const types = socket?.types ?? [];
    const approvedAt = types.indexOf("approve");
    const signalAt = types.indexOf("signal");
    if (signalAt !== -1 && (approvedAt === -1 || signalAt < approvedAt)) throw new Error("a signal left before the customer's approve");
    const captures = h.bridge.calls.filter((c) => c.name === "start_capture").length;
    if (captures > capturesBefore && approvedAt === -1) throw new Error(`captured on a connection the customer never approved (${a.kind})`);
    const grew = supporterEffects(h) > before;
    if (grew && a.kind === "supporter" && ended.has(h.peers[h.peers.length - 1]))
      throw new Error(`the supporter of an ended session reached the desktop (${stateBefore})`);
    if (RULES && grew && a.kind === "supporter" && stateBefore !== "live")
      throw new Error(`the supporter reached the desktop in state ${stateBefore}`);
  }
  h.c.dispose();
  await flush();
}

const live = (then: Action[]): Action[] => [
  { kind: "press", button: "start" },
  { kind: "socket", what: "open" },
  { kind: "server", message: { type: "created", code: "12345678", iceServers: [] }, raw: false },
  { kind: "server", message: { type: "join_request", who: { org: "Acme", name: "Kim" } }, raw: false },
  { kind: "press", button: "approve" },
  { kind: "supporter", channel: "input", open: true },
  ...then,
];

describe("server messages", () => {
  fuzzIt(
    "keep the controller whole, and an ended session shut",
    "server-messages",
    () =>
      fc.asyncProperty(fc.array(action, { maxLength: 40 }), async (actions) => {
        await play(actions);
      }),
      // The shapes: a live session, then each message that leaves it, then the supporter types.
      (["error", "created", "waiting", "join_request", "ended", "peer_left"] as const).map((type) => [
        live([
          { kind: "server", message: { type, code: "87654321", message: "점검" }, raw: false },
          { kind: "supporter", channel: "input", open: true },
          { kind: "supporter", channel: "tools", open: true },
          { kind: "supporter", channel: "chat", open: true },
        ]),
    ]),
  );
});
