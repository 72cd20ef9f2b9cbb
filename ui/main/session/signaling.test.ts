import { describe, expect, it } from "vitest";
import { TEXT } from "./controller";
import * as fakes from "./testing/fakes";
import { deferred, flush, last, type Harness } from "./testing/fakes";
import { CODE, ICE, join_request, live, reach, started, waiting } from "./testing/scenario";
import type { SessionState } from "./types";

const ALL: SessionState[] = ["idle", "waiting", "join_request", "live", "ended", "error"];
/** States in which a socket is still open, so the server can still talk. */
const CONNECTED: SessionState[] = ["waiting", "join_request", "live", "error"];

type Event = { name: string; run: (h: Harness) => void | Promise<void> };

const server = (msg: unknown): Event["run"] => (h) => h.socket().server_send(msg);

const EVENTS: Record<string, Event["run"]> = {
  "지원 받기": (h) => h.c.start_session(),
  "join ticket": (h) => {
    h.bridge.on("take_join_ticket", () => "TICKET-1");
    h.bridge.emit("join-ticket");
  },
  created: server({ type: "created", code: "87654321", iceServers: [] }),
  waiting: server({ type: "waiting" }),
  join_request: server({ type: "join_request" }),
  approved: server({ type: "approved" }),
  peer_ready: server({ type: "peer_ready" }),
  peer_left: server({ type: "peer_left" }),
  ended: server({ type: "ended" }),
  "server error": server({ type: "error", message: "고장" }),
  "접속 승인": (h) => h.c.approve_join(),
  "거절": (h) => h.c.reject_join(),
  "즉시 종료": (h) => h.c.end_session(),
  "socket error": (h) => h.socket().server_error(),
  "socket lost": (h) => h.socket().server_close(),
};

const rows: Array<[SessionState, string, SessionState]> = [
  ...(["idle", "ended", "error"] as SessionState[]).map((s): [SessionState, string, SessionState] => [s, "지원 받기", "waiting"]),
  ...ALL.map((s): [SessionState, string, SessionState] => [s, "join ticket", "waiting"]),
  ...CONNECTED.flatMap((s): Array<[SessionState, string, SessionState]> => [
    [s, "created", "waiting"],
    [s, "waiting", "waiting"],
    [s, "join_request", "join_request"],
    // The server's approval shares nothing by itself: before the customer's own it asks the customer.
    [s, "approved", s === "live" ? "live" : "join_request"],
    [s, "peer_ready", s === "live" ? "live" : "join_request"],
    [s, "peer_left", "waiting"],
    [s, "ended", "ended"],
    [s, "server error", "error"],
    [s, "socket error", "error"],
    [s, "socket lost", "error"],
  ]),
  ["join_request", "접속 승인", "live"],
  ["join_request", "거절", "waiting"],
  ...(["waiting", "join_request", "live"] as SessionState[]).map((s): [SessionState, string, SessionState] => [s, "즉시 종료", "ended"]),
];

/** From now on every peer connection the controller makes throws "no webrtc". */
function noPeerCanBeMade(h: { env: { RTCPeerConnection: unknown } }): void {
  h.env.RTCPeerConnection = class {
    constructor() {
      throw new Error("no webrtc");
    }
  } as never;
}

describe("session state transitions", () => {
  it("a fresh window is idle with no code", () => {
    const h = make();
    expect([h.c.state.value, h.c.code.value, h.c.status.value]).toEqual(["idle", "--------", TEXT.initial]);
  });

  it.each(rows)("%s --%s--> %s", async (from, event, to) => {
    const h = await reach(from);
    expect(h.c.state.value).toBe(from);
    await EVENTS[event](h);
    await flush();
    expect(h.c.state.value).toBe(to);
  });
});

/** Construction alone, without start(). */
const make = (): Harness => fakes.makeHarness();

/** Peers made from now on get `script` applied at construction. */
function scriptPeers(h: Harness, script: (pc: fakes.FakeRTCPeerConnection) => void): void {
  const Base = h.env.RTCPeerConnection as never as typeof fakes.FakeRTCPeerConnection;
  h.env.RTCPeerConnection = class extends Base {
    constructor(config: { iceServers: unknown[] }) {
      super(config);
      script(this);
    }
  } as never;
}

describe("status texts and codes", () => {
  it("follows a whole session with the exact texts", async () => {
    const h = await started();
    h.c.start_session();
    await flush();
    expect([h.c.state.value, h.c.status.value]).toEqual(["waiting", "시그널링 서버에 연결 중…"]);
    expect(h.socket().url).toBe("ws://127.0.0.1:43128/ws");
    h.socket().server_open();
    h.socket().server_send({ type: "created", code: CODE, iceServers: ICE });
    await flush();
    expect([h.c.code.value, h.c.status.value]).toEqual([CODE, "접속 코드를 지원자에게 알려주세요. 연결을 기다리는 중…"]);
    expect(h.c.ice_servers).toEqual(ICE);
    h.socket().server_send({ type: "join_request", who: { org: "Acme", name: "Kim" } });
    await flush();
    expect(h.c.status.value).toBe("Acme Kim 님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요.");
    expect(h.peer().config).toEqual({ iceServers: ICE });
    h.c.approve_join();
    expect(h.c.status.value).toBe("화면 공유를 시작하는 중입니다…");
    await flush();
    h.socket().server_send({ type: "approved" });
    await flush();
    expect(h.c.status.value).toBe("원격 지원이 진행 중입니다. 언제든지 즉시 종료할 수 있습니다.");
    h.socket().server_send({ type: "peer_left" });
    await flush();
    expect([h.c.state.value, h.c.code.value, h.c.status.value]).toEqual([
      "waiting",
      CODE,
      "지원자 연결이 끊어졌습니다. 같은 코드로 다시 접속을 기다립니다.",
    ]);
    h.socket().server_send({ type: "join_request" });
    await flush();
    expect(h.c.status.value).toBe("지원자가 접속을 요청했습니다. 승인하면 바로 화면이 공유됩니다.");
    h.c.reject_join();
    expect([h.c.state.value, h.c.code.value, h.c.status.value]).toEqual(["waiting", CODE, "접속을 거절했습니다. 다시 대기 중입니다."]);
    const ws = h.socket();
    ws.server_send({ type: "ended" });
    await flush();
    expect([h.c.state.value, h.c.code.value, h.c.status.value]).toEqual([
      "ended",
      "--------",
      "세션이 종료되었습니다. 지원 받기를 다시 눌러 새 코드를 받아 주세요.",
    ]);
    // No leave for a server end, and the socket's own close that follows changes nothing.
    expect(ws.types).not.toContain("leave");
    expect(ws.closed).toBe(true);
    ws.server_close();
    await flush();
    expect(h.c.state.value).toBe("ended");
  });

  it("shows the server's error text verbatim and keeps the socket; a later created returns to waiting", async () => {
    const h = await waiting(await started());
    h.socket().server_send({ type: "error", message: "<b>점검</b> 중" });
    await flush();
    expect([h.c.state.value, h.c.status.value]).toEqual(["error", "<b>점검</b> 중"]);
    h.socket().server_send({ type: "error" });
    await flush();
    expect(h.c.status.value).toBe("");
    h.socket().server_send({ type: "created", code: "11112222", iceServers: [] });
    await flush();
    expect([h.c.state.value, h.c.code.value]).toEqual(["waiting", "11112222"]);
  });

  it("지원 받기 after a server error closes the open socket without leave and keeps the old code until created", async () => {
    const h = await reach("error");
    const old = h.socket();
    h.c.start_session();
    await flush();
    expect(old.closed).toBe(true);
    expect(old.types).toEqual(["hello"]);
    expect(h.sockets.length).toBe(2);
    expect(h.c.code.value).toBe(CODE);
    old.server_close();
    await flush();
    expect(h.c.state.value).toBe("waiting");
  });

  it.each([
    ["never opened", false, "시그널링 연결 실패: ws://127.0.0.1:43128/ws"],
    ["opened then lost", true, "서버와 연결이 끊어져 접속 코드가 폐기되었습니다. 지원 받기를 다시 선택해 새 코드를 받아 주세요."],
  ])("a socket that closes (%s) ends in error with the code dropped", async (_, opens, text) => {
    const h = await started();
    h.c.start_session();
    await flush();
    if (opens) {
      h.socket().server_open();
      h.socket().server_send({ type: "created", code: CODE, iceServers: [] });
      await flush();
    }
    h.socket().server_error();
    await flush();
    expect([h.c.state.value, h.c.status.value]).toEqual(["error", "시그널링 연결 실패: ws://127.0.0.1:43128/ws"]);
    h.socket().server_close();
    await flush();
    expect([h.c.state.value, h.c.code.value, h.c.status.value]).toEqual(["error", "--------", text]);
    expect(h.bridge.names()).toContain("stop_stream");
  });

  it("a bad message reports its failure and the queue goes on", async () => {
    const h = await waiting(await started());
    h.socket().server_send("{not json");
    h.socket().server_send({ type: "waiting" });
    h.socket().server_send({ type: "whatever" });
    await flush();
    expect(h.c.status.value.startsWith("서버 메시지를 처리하지 못했습니다: ")).toBe(true);
    h.socket().server_send({ type: "join_request" });
    await flush();
    expect(h.c.state.value).toBe("join_request");
  });

  it.each([
    ["an answer", { kind: "answer", sdp: "x" }],
    ["a candidate", { kind: "ice", candidate: "c", sdpMid: "0", sdpMLineIndex: 0 }],
    ["an unknown kind", { kind: "bye" }],
    ["no payload", undefined],
    ["a payload that is no object", "answer"],
  ])("a signal with %s before approval is dropped silently and counted", async (_, payload) => {
    const h = await waiting(await started());
    h.socket().server_send({ type: "signal", payload });
    await flush();
    expect([h.c.state.value, h.c.status.value, h.c.dropped_signals]).toEqual(["waiting", TEXT.created, 1]);
    expect(h.peers.length).toBe(0);
    // Nor does it take the consent prompt's place, while the prompt's buttons stay.
    h.socket().server_send({ type: "join_request", who: { org: "Acme", name: "Kim" } });
    h.socket().server_send({ type: "signal", payload });
    await flush();
    expect([h.c.state.value, h.c.status.value, h.c.dropped_signals]).toEqual([
      "join_request",
      TEXT.join_request_who("Acme", "Kim"),
      2,
    ]);
    expect(h.peer().remoteDescription).toBeNull();
    expect(h.peer().added).toEqual([]);
  });

  it("a signal after approval whose peer could not be made is told", async () => {
    const h = await waiting(await started());
    noPeerCanBeMade(h);
    h.socket().server_send({ type: "join_request" });
    await flush();
    h.c.approve_join();
    await flush();
    h.socket().server_send({ type: "signal", payload: { kind: "answer", sdp: "a" } });
    await flush();
    expect([h.c.status.value, h.c.dropped_signals]).toEqual([TEXT.early_signal, 0]);
  });

  it.each([
    ["texts", { org: "Acme", name: "Kim" }, "Acme Kim 님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요."],
    ["an object for org", { org: { x: 1 }, name: "Kim" }, " Kim 님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요."],
    ["a number and an array", { org: 7, name: ["a"] }, "  님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요."],
    ["null name", { org: "Acme", name: null }, "Acme  님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요."],
  ])("join_request whose who holds %s shows only text members", async (_, who, status) => {
    const h = await waiting(await started());
    h.socket().server_send({ type: "join_request", who });
    await flush();
    expect(h.c.status.value).toBe(status);
    expect(h.c.status.value).not.toContain("[object");
  });
});

describe("ordering of outgoing messages", () => {
  it("offer and candidates leave only after approve, in production order, right after it", async () => {
    const h = await join_request(await started());
    const pc = h.peer();
    pc.local_candidate("cand-1", "0", 0);
    pc.local_candidate("cand-2", null, null);
    pc.local_candidate(null); // end of candidates
    await flush();
    expect(h.socket().types).toEqual(["hello"]);
    expect(h.c.signaling.outgoing_signals.length).toBe(3);

    h.c.approve_join();
    pc.local_candidate("cand-3", "1", 1);
    expect(h.socket().messages).toEqual([
      { type: "hello", role: "agent" },
      { type: "approve" },
      { type: "signal", payload: { kind: "offer", sdp: "offer-sdp-1" } },
      { type: "signal", payload: { kind: "ice", candidate: "cand-1", sdpMid: "0", sdpMLineIndex: 0 } },
      { type: "signal", payload: { kind: "ice", candidate: "cand-2", sdpMid: null, sdpMLineIndex: null } },
      { type: "signal", payload: { kind: "ice", candidate: "cand-3", sdpMid: "1", sdpMLineIndex: 1 } },
    ]);
    expect(h.c.signaling.outgoing_signals).toEqual([]);
  });

  it("a rejected join discards the held offer and candidates for good", async () => {
    const h = await join_request(await started());
    h.peer().local_candidate("cand-1");
    h.c.reject_join();
    h.socket().server_send({ type: "join_request" });
    await flush();
    h.c.approve_join();
    await flush();
    const signals = h.socket().messages.filter((m) => m.type === "signal");
    expect(signals).toEqual([{ type: "signal", payload: { kind: "offer", sdp: "offer-sdp-1" } }]);
    expect(h.peers.length).toBe(2);
    expect(h.peers[0].closed).toBe(true);
  });

  it("an offer still being made when the peer is torn down never reaches the next session", async () => {
    const gate = deferred();
    const h = await waiting(await started());
    let n = 0;
    scriptPeers(h, (pc) => {
      if (n++ === 0) pc.offer_gate = gate.promise;
    });
    h.socket().server_send({ type: "join_request" });
    await flush();
    // The first peer stalls in createOffer; reject tears it down; then its offer completes.
    const first = h.peer();
    expect(first.log).toContain("createOffer");
    h.c.reject_join();
    gate.resolve();
    await flush();
    expect(h.c.signaling.outgoing_signals).toEqual([]);
    h.socket().server_send({ type: "join_request" });
    await flush();
    h.c.approve_join();
    await flush();
    const offers = h.socket().messages.filter((m) => m.type === "signal");
    expect(offers.length).toBe(1);
  });

  it("a peer torn down while its offer is made fails quietly: the reject text stays", async () => {
    const gate = deferred();
    const h = await waiting(await started());
    scriptPeers(h, (pc) => {
      pc.offer_gate = gate.promise;
      pc.fail_offer = "InvalidStateError: closed";
    });
    h.socket().server_send({ type: "join_request" });
    await flush();
    h.c.reject_join();
    gate.resolve();
    await flush();
    expect(h.c.status.value).toBe("접속을 거절했습니다. 다시 대기 중입니다.");
  });

  it("server approved after 접속 승인 creates a missing peer only after start_capture, its offer sent at once", async () => {
    const capture = deferred<null>();
    const h = await waiting(await started());
    // The peer cannot be made on join_request nor on 접속 승인; the third try works.
    const Base = h.env.RTCPeerConnection;
    let tries = 0;
    h.env.RTCPeerConnection = class {
      constructor(config: { iceServers: [] }) {
        if (tries++ < 2) throw new Error("no webrtc yet");
        return new Base(config);
      }
    } as never;
    h.socket().server_send({ type: "join_request" });
    await flush();
    h.c.approve_join();
    await flush();
    h.bridge.on("start_capture", () => capture.promise);
    h.socket().server_send({ type: "approved" });
    await flush();
    expect([h.c.state.value, h.peers.length]).toEqual(["live", 0]);
    capture.resolve(null);
    await flush();
    expect(h.peers.length).toBe(1);
    expect(last(h.socket().messages)).toEqual({ type: "signal", payload: { kind: "offer", sdp: "offer-sdp-1" } });
  });

  it("즉시 종료 while the socket is connecting sends nothing and ends with the code cleared", async () => {
    const h = await started();
    h.c.start_session();
    await flush();
    const ws = h.socket();
    h.c.end_session();
    expect(ws.sent).toEqual([]);
    expect(ws.closed).toBe(true);
    expect([h.c.state.value, h.c.code.value, h.c.status.value]).toEqual(["ended", "--------", "지원을 종료했습니다."]);
    ws.server_close();
    await flush();
    expect(h.c.state.value).toBe("ended");
  });

  it("즉시 종료 while live sends leave, tears down and closes", async () => {
    const h = await live(await started());
    const ws = h.socket();
    h.c.end_session();
    expect(last(ws.types)).toBe("leave");
    expect(ws.closed).toBe(true);
    expect(h.c.signaling.socket).toBeNull();
    expect(h.peer().closed).toBe(true);
  });

  it("a join request while live ends the peer first; approving again builds a new one on the monitor chosen then", async () => {
    const h = await live(await started());
    h.socket().server_send({ type: "join_request" });
    await flush();
    expect([h.c.state.value, h.peers[0].closed, h.c.started_at.value]).toEqual(["join_request", true, null]);
    h.c.select_monitor(2);
    h.c.approve_join();
    await flush();
    expect(h.peers.length).toBe(2);
    expect(h.bridge.callsOf("start_capture").map((c) => c.args)).toEqual([{ monitorId: 0 }, { monitorId: 2 }]);
    const names = h.bridge.names();
    expect(names.indexOf("stop_stream")).toBeLessThan(names.lastIndexOf("start_capture"));
    expect(h.clock.pending).toBeGreaterThan(0);
  });
});

describe("failures around approval", () => {
  it("approve: a capture failure keeps the session live and shows the native text", async () => {
    const h = await join_request(await started());
    h.bridge.fail("start_capture", "권한 없음");
    h.c.approve_join();
    await flush();
    expect([h.c.state.value, h.c.status.value]).toEqual(["live", "화면 캡처를 시작하지 못했습니다: 권한 없음"]);
  });

  it("join request: a failing peer set-up is reported and the state stays", async () => {
    const h = await waiting(await started());
    noPeerCanBeMade(h);
    h.socket().server_send({ type: "join_request" });
    await flush();
    expect([h.c.state.value, h.c.status.value]).toEqual(["join_request", "연결 준비에 실패했습니다: no webrtc"]);
  });

  it.each([
    ["capture", "화면 공유를 시작하지 못했습니다."],
    ["peer", "no webrtc"],
  ])("server approved after 접속 승인: a %s failure ends in error", async (which, text) => {
    const h = await waiting(await started());
    if (which === "peer") {
      h.env.RTCPeerConnection = class {
        constructor() {
          throw new Error("no webrtc");
        }
      } as never;
    }
    h.socket().server_send({ type: "join_request" });
    await flush();
    h.c.approve_join();
    await flush();
    if (which === "capture") h.bridge.fail("start_capture", "native text");
    h.socket().server_send({ type: "approved" });
    await flush();
    expect([h.c.state.value, h.c.status.value]).toEqual(["error", text]);
  });
});

describe("join tickets", () => {
  it("a ticket at start goes into the first hello, members in order type, role, ticket", async () => {
    const h = await started((h) => h.bridge.on("take_join_ticket", () => "T-42"));
    expect(h.c.state.value).toBe("waiting");
    h.socket().server_open();
    expect(h.socket().sent).toEqual(['{"type":"hello","role":"agent","ticket":"T-42"}']);
    expect(h.c.pending_ticket).toBeNull();
    h.c.end_session();
    h.c.start_session();
    await flush();
    h.socket().server_open();
    expect(h.socket().sent).toEqual(['{"type":"hello","role":"agent"}']);
  });

  it("a ticket event during a live session closes it without leave and starts anew", async () => {
    const h = await live(await started());
    const old = h.socket();
    h.bridge.on("take_join_ticket", () => "T-7");
    h.bridge.emit("join-ticket");
    await flush();
    expect(old.types).not.toContain("leave");
    expect(old.closed).toBe(true);
    expect(h.peers[0].closed).toBe(true);
    h.socket().server_open();
    expect(h.socket().messages).toEqual([{ type: "hello", role: "agent", ticket: "T-7" }]);
  });

  it("a ticket whose socket never opens waits for the next socket that does", async () => {
    const h = await started((h) => h.bridge.on("take_join_ticket", () => "T-1"));
    h.socket().server_close();
    await flush();
    expect(h.c.state.value).toBe("error");
    h.bridge.on("take_join_ticket", () => null);
    h.c.start_session();
    await flush();
    h.socket().server_open();
    expect(h.socket().messages[0]).toEqual({ type: "hello", role: "agent", ticket: "T-1" });
  });

  it.each([
    ["failure", () => {
      throw "no ticket store";
    }],
    ["null", () => null],
    ["empty", () => ""],
  ])("take_join_ticket answering %s starts nothing", async (_, handler) => {
    const h = await started((h) => h.bridge.on("take_join_ticket", handler));
    h.bridge.emit("join-ticket");
    await flush();
    expect(h.c.state.value).toBe("idle");
    expect(h.sockets.length).toBe(0);
    expect(h.bridge.callsOf("take_join_ticket").length).toBe(2);
  });
});

describe("configuration", () => {
  it("a start before the configuration answers connects once it does, unless ended meanwhile", async () => {
    const gate = deferred();
    const h = fakes.makeHarness((h) => {
      h.bridge.configGate = gate.promise;
    });
    h.c.start();
    h.c.start_session();
    await flush();
    expect(h.sockets.length).toBe(0);
    expect(h.c.state.value).toBe("waiting");
    gate.resolve();
    await flush();
    expect(h.sockets.length).toBe(1);

    const gate2 = deferred();
    const h2 = fakes.makeHarness((h) => {
      h.bridge.configGate = gate2.promise;
    });
    h2.c.start();
    h2.c.start_session();
    h2.c.end_session();
    gate2.resolve();
    await flush();
    expect(h2.sockets.length).toBe(0);
    expect(h2.c.state.value).toBe("ended");
  });
});

describe("destruction", () => {
  it("leaves the session and stops listening", async () => {
    const h = await live(await started());
    const ws = h.socket();
    h.c.dispose();
    expect(last(ws.types)).toBe("leave");
    expect(ws.closed).toBe(true);
    expect(h.bridge.listenerCount("join-ticket")).toBe(0);
    expect(h.bridge.focusListenerCount).toBe(0);
    expect(h.clock.pending).toBe(0);
    h.bridge.on("take_join_ticket", () => "T");
    h.bridge.emit("join-ticket");
    await flush();
    expect(h.sockets.length).toBe(1);
  });
});

describe("nothing of a closed session runs after its end", () => {
  interface Gates {
    capture: ReturnType<typeof deferred<null>>;
    remote: ReturnType<typeof deferred<void>>;
  }
  const gate_capture = (h: Harness, g: Gates) => h.bridge.on("start_capture", () => g.capture.promise);
  type Step = (h: Harness, g: Gates) => void;
  const rows: Array<{
    name: string;
    from: typeof live;
    before: Step;
    end: Step;
    after: Step;
    expected: [SessionState, string, string];
  }> = [
    {
      name: "an answer waits on setRemoteDescription, approved queued behind; 즉시 종료",
      from: live,
      before: (h, g) => {
        h.peer().remote_gate = g.remote.promise;
        h.socket().server_send({ type: "signal", payload: { kind: "answer", sdp: "a" } });
        h.socket().server_send({ type: "approved" });
      },
      end: (h) => h.c.end_session(),
      after: (_, g) => g.remote.resolve(),
      expected: ["ended", "--------", TEXT.end_pressed],
    },
    {
      name: "the answer is refused after 즉시 종료: no failure shown",
      from: live,
      before: (h, g) => {
        h.peer().remote_gate = g.remote.promise;
        h.peer().fail_remote = "closed";
        h.socket().server_send({ type: "signal", payload: { kind: "answer", sdp: "a" } });
      },
      end: (h) => h.c.end_session(),
      after: (_, g) => g.remote.resolve(),
      expected: ["ended", "--------", TEXT.end_pressed],
    },
    {
      name: "join_request queued behind approved's start_capture; 즉시 종료, then 접속 승인",
      from: live,
      before: (h, g) => {
        gate_capture(h, g);
        h.socket().server_send({ type: "approved" });
        h.socket().server_send({ type: "join_request" });
      },
      end: (h) => h.c.end_session(),
      after: (h, g) => {
        g.capture.resolve(null);
        h.c.approve_join();
      },
      expected: ["ended", "--------", TEXT.end_pressed],
    },
    {
      name: "ended followed by a queued created",
      from: live,
      before: () => {},
      end: (h) => {
        h.socket().server_send({ type: "ended" });
        h.socket().server_send({ type: "created", code: "99999999", iceServers: [] });
      },
      after: () => {},
      expected: ["ended", "--------", TEXT.ended],
    },
    {
      name: "approved's start_capture fails after 즉시 종료",
      from: live,
      before: (h, g) => {
        gate_capture(h, g);
        h.socket().server_send({ type: "approved" });
      },
      end: (h) => h.c.end_session(),
      after: (_, g) => g.capture.reject("권한 없음"),
      expected: ["ended", "--------", TEXT.end_pressed],
    },
    {
      name: "approve's own start_capture fails after 즉시 종료",
      from: join_request,
      before: (h, g) => {
        gate_capture(h, g);
        h.c.approve_join();
      },
      end: (h) => h.c.end_session(),
      after: (_, g) => g.capture.reject("권한 없음"),
      expected: ["ended", "--------", TEXT.end_pressed],
    },
    {
      name: "the connection is lost while approved waits for capture, created queued behind",
      from: live,
      before: (h, g) => {
        gate_capture(h, g);
        h.socket().server_send({ type: "approved" });
        h.socket().server_send({ type: "created", code: "99999999", iceServers: [] });
      },
      end: (h) => h.socket().server_close(),
      after: (_, g) => g.capture.resolve(null),
      expected: ["error", "--------", TEXT.connection_lost],
    },
    {
      name: "a slow answer, then ended, then the socket closes: the end shows, not a lost connection",
      from: live,
      before: (h, g) => {
        h.peer().remote_gate = g.remote.promise;
        h.socket().server_send({ type: "signal", payload: { kind: "answer", sdp: "a" } });
        h.socket().server_send({ type: "ended" });
      },
      end: (h) => {
        h.socket().server_error();
        h.socket().server_close();
      },
      after: (_, g) => g.remote.resolve(),
      expected: ["ended", "--------", TEXT.ended],
    },
    {
      name: "a slow answer, then created, then the socket closes: both apply in order, then the loss",
      from: live,
      before: (h, g) => {
        h.peer().remote_gate = g.remote.promise;
        h.socket().server_send({ type: "signal", payload: { kind: "answer", sdp: "a" } });
        h.socket().server_send({ type: "created", code: "99999999", iceServers: [] });
      },
      end: (h) => h.socket().server_close(),
      after: (_, g) => g.remote.resolve(),
      expected: ["error", "--------", TEXT.connection_lost],
    },
    {
      name: "a second join request is refused while its approval's capture is still starting",
      from: live,
      before: (h, g) => {
        h.socket().server_send({ type: "join_request" });
        gate_capture(h, g);
      },
      end: (h) => {
        h.c.approve_join();
        h.socket().server_send({ type: "approved" });
        h.c.reject_join();
      },
      after: (_, g) => g.capture.reject("늦은 실패"),
      expected: ["waiting", CODE, TEXT.rejected],
    },
  ];

  it.each(rows)("$name", async ({ from, before, end, after, expected }) => {
    const h = await from(await started());
    const g: Gates = { capture: deferred<null>(), remote: deferred() };
    before(h, g);
    await flush();
    end(h, g);
    await flush();
    const peers = h.peers.length;
    const since = h.bridge.calls.length;
    after(h, g);
    await flush();
    await h.clock.advance(20_000);
    expect([h.c.state.value, h.c.code.value, h.c.status.value]).toEqual(expected);
    const late = h.bridge.names().slice(since);
    expect(late.filter((n) => n === "start_capture")).toEqual([]);
    const names = h.bridge.names();
    expect(names.lastIndexOf("start_capture")).toBeLessThan(names.lastIndexOf("stop_stream"));
    expect([h.peers.length, h.c.peer_link.peer, h.c.started_at.value]).toEqual([peers, null, null]);
  });
});

describe("a server's approval asks the customer", () => {
  const approvals = ["approved", "peer_ready"];
  const rows: Array<[string, (h: Harness) => Promise<unknown>, string]> = [
    ["no join request yet", (h) => waiting(h), TEXT.join_request],
    ["a join request not approved", (h) => join_request(h), TEXT.join_request_who("Acme", "Kim")],
    [
      "approval of an earlier join request, the supporter left since",
      async (h) => {
        await live(h);
        h.socket().server_send({ type: "peer_left" });
        h.socket().server_send({ type: "join_request", who: { org: "다른 회사", name: "누군가" } });
        await flush();
      },
      TEXT.join_request_who("다른 회사", "누군가"),
    ],
    [
      "the supporter left, then the server approved a new one alone",
      async (h) => {
        await live(h);
        h.socket().server_send({ type: "peer_left" });
        await flush();
      },
      TEXT.join_request,
    ],
    [
      "a new join request while live, not yet approved",
      async (h) => {
        await live(h);
        h.socket().server_send({ type: "join_request" });
        await flush();
      },
      TEXT.join_request,
    ],
    [
      "approval given on an earlier connection",
      async (h) => {
        await live(h);
        h.c.start_session();
        await flush();
        h.socket().server_open();
        h.socket().server_send({ type: "join_request", who: { org: "Acme", name: "Kim" } });
        await flush();
      },
      TEXT.join_request_who("Acme", "Kim"),
    ],
    [
      "after a server error",
      async (h) => {
        await waiting(h);
        h.socket().server_send({ type: "error", message: "점검" });
        await flush();
      },
      TEXT.join_request,
    ],
  ];
  const cases = rows.flatMap(([name, setup, prompt]) => approvals.map((type) => [type, name, setup, prompt] as const));

  /** The server's approval arrives; nothing may be shared or signalled until the customer decides. */
  async function approvedAlone(type: string, setup: (h: Harness) => Promise<unknown>) {
    const h = await started();
    await setup(h);
    const captures = h.bridge.callsOf("start_capture").length;
    const sent = h.socket().sent.length;
    h.socket().server_send({ type });
    await flush();
    // A peer with its offer may be made ready; it is held like a join request's.
    h.peer().local_candidate("cand-1");
    await flush();
    expect(h.c.state.value).toBe("join_request");
    expect(h.bridge.callsOf("start_capture").length).toBe(captures);
    expect(h.socket().sent.length).toBe(sent);
    expect(h.c.started_at.value).toBeNull();
    expect(h.c.signaling.approved).toBe(false);
    expect(h.c.chat_open.value).toBe(false);
    return { h, captures, sent };
  }

  it.each(cases)("%s, %s: the consent prompt, nothing shared", async (type, _, setup, prompt) => {
    const { h } = await approvedAlone(type, setup);
    expect(h.c.status.value).toBe(prompt);
  });

  it.each(cases)("%s, %s: 접속 승인 goes live as the server's approval does", async (type, _, setup) => {
    const { h, captures, sent } = await approvedAlone(type, setup);
    h.c.select_monitor(1);
    h.c.approve_join();
    await flush();
    expect([h.c.state.value, h.c.status.value]).toEqual(["live", TEXT.live]);
    expect(h.bridge.callsOf("start_capture").slice(captures).map((c) => c.args)).toEqual([{ monitorId: 1 }]);
    const after = h.socket().messages.slice(sent);
    expect(after[0]).toEqual({ type: "approve" });
    expect(after.slice(1).map((m) => (m.payload as { kind: string }).kind)).toEqual(["offer", "ice"]);
    expect(h.c.started_at.value).not.toBeNull();
    // The ICE watchdog is armed as for the customer's own approval.
    await h.clock.advance(20_000);
    expect(h.c.status.value).not.toBe(TEXT.live);
  });

  it.each(cases)("%s, %s: 거절 refuses it as a join request", async (type, _, setup) => {
    const { h, captures, sent } = await approvedAlone(type, setup);
    const peer = h.peer();
    h.c.reject_join();
    await flush();
    expect([h.c.state.value, h.c.status.value]).toEqual(["waiting", TEXT.rejected]);
    expect(h.socket().messages.slice(sent)).toEqual([{ type: "reject" }]);
    expect(h.bridge.callsOf("start_capture").length).toBe(captures);
    expect(peer.closed).toBe(true);
  });

  it.each([
    ["a waiting", { type: "waiting" }],
    ["an error", { type: "error", message: "점검" }],
  ])("after a join request and %s, the server's approval asks with the requester's prompt", async (_, between) => {
    const h = await join_request(await started());
    h.socket().server_send(between);
    h.socket().server_send({ type: "approved" });
    await flush();
    expect([h.c.state.value, h.c.status.value]).toEqual(["join_request", TEXT.join_request_who("Acme", "Kim")]);
    expect(h.peers.length).toBe(1);
    expect(h.bridge.callsOf("start_capture")).toEqual([]);
  });

  it("a waiting after 거절 makes the server's next approval a new one", async () => {
    const h = await join_request(await started());
    h.c.reject_join();
    h.socket().server_send({ type: "waiting" });
    h.socket().server_send({ type: "approved" });
    await flush();
    expect([h.c.state.value, h.c.status.value]).toEqual(["join_request", TEXT.join_request]);
  });

  it("an approval sent before the server saw 거절 changes nothing", async () => {
    const h = await join_request(await started());
    h.c.reject_join();
    h.socket().server_send({ type: "approved" });
    await flush();
    expect([h.c.state.value, h.c.status.value]).toEqual(["waiting", TEXT.rejected]);
    // A new join request asks again.
    h.socket().server_send({ type: "join_request" });
    h.socket().server_send({ type: "approved" });
    await flush();
    expect([h.c.state.value, h.c.status.value]).toEqual(["join_request", TEXT.join_request]);
  });

  it("접속 승인 after the server's approval: a failing capture ends in error, as the approval's handling does", async () => {
    const { h } = await approvedAlone("approved", waiting);
    h.bridge.fail("start_capture", "native text");
    h.c.approve_join();
    await flush();
    expect([h.c.state.value, h.c.status.value]).toEqual(["error", TEXT.share_failed]);
    expect(h.peer().closed).toBe(true);
  });

  it("the server's approval on a connection since replaced is not taken for this one's", async () => {
    const { h } = await approvedAlone("approved", waiting);
    h.c.start_session();
    await flush();
    h.socket().server_open();
    h.socket().server_send({ type: "join_request" });
    await flush();
    h.c.approve_join();
    await flush();
    expect([h.c.state.value, h.c.status.value]).toEqual(["live", TEXT.approving]);
  });

  it.each(approvals)("%s after 접속 승인 applies: live, capture again", async (type) => {
    const h = await live(await started());
    h.socket().server_send({ type });
    await flush();
    expect([h.c.state.value, h.c.status.value]).toEqual(["live", TEXT.live]);
    expect(h.bridge.callsOf("start_capture").length).toBe(2);
  });
});

describe("every text from the server is bounded before it is shown or kept", () => {
  it.each([
    ["eight digits", "87654321", true],
    ["seven digits", "8765432", false],
    ["nine digits", "876543210", false],
    ["digits with a space", "8765 4321", false],
    ["Arabic-Indic digits", "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668", false],
    ["full-width digits", "１２３４５６７８", false],
    ["a trailing line break", "87654321\n", false],
    ["a number", 87654321, false],
    ["ten megabytes", "1".repeat(10_000_000), false],
  ])("created with a code of %s: taken %s", async (_, code, taken) => {
    const h = await waiting(await started());
    h.socket().server_send({ type: "created", code, iceServers: [{ urls: "stun:other.test" }] });
    await flush();
    if (taken) {
      expect([h.c.code.value, h.c.ice_servers]).toEqual([code, [{ urls: "stun:other.test" }]]);
    } else {
      // A bad message: nothing of it is kept, and the status says the message could not be used.
      expect([h.c.state.value, h.c.code.value, h.c.ice_servers]).toEqual(["waiting", CODE, ICE]);
      expect(h.c.status.value.startsWith("서버 메시지를 처리하지 못했습니다: ")).toBe(true);
      expect(h.c.status.value.length).toBeLessThan(300);
    }
  });

  it("a created without a good code during live is refused before it leaves live", async () => {
    const h = await live(await started());
    h.socket().server_send({ type: "created", iceServers: [] });
    await flush();
    expect([h.c.state.value, h.c.code.value, h.peer().closed]).toEqual(["live", CODE, false]);
    expect(h.c.status.value.startsWith("서버 메시지를 처리하지 못했습니다: ")).toBe(true);
    h.socket().server_send({ type: "created", code: "11112222", iceServers: [] });
    await flush();
    expect([h.c.state.value, h.c.code.value, h.peer().closed]).toEqual(["waiting", "11112222", true]);
  });

  it.each([
    ["a megabyte of Korean", "오류 ".repeat(350_000), ("오류 ".repeat(67)).slice(0, 200).trimEnd()],
    ["bidirectional controls", "\u202e점검\u202c 중\u2066입니다", "점검 중입니다"],
    ["line breaks", "점검\n중", "점검 중"],
    ["a pair across the cut", "a".repeat(199) + "😀", "a".repeat(199)],
    ["no text", 42, ""],
  ])("an error message with %s is shown cut and clean", async (_, message, shown) => {
    const h = await waiting(await started());
    h.socket().server_send({ type: "error", message });
    await flush();
    expect([h.c.state.value, h.c.status.value]).toEqual(["error", shown]);
  });

  it("a failure's own text is cut too", async () => {
    const h = await waiting(await started());
    // A malformed message whose parse error may quote it.
    h.socket().server_send("{" + "\u202e".repeat(10) + "x".repeat(1_000_000));
    await flush();
    expect(h.c.status.value.startsWith("서버 메시지를 처리하지 못했습니다: ")).toBe(true);
    expect(h.c.status.value.length).toBeLessThanOrEqual("서버 메시지를 처리하지 못했습니다: ".length + 200);
    expect(h.c.status.value).not.toMatch(/\p{Cf}/u);
  });

  it.each([
    ["a megabyte each", { org: "회".repeat(1_000_000), name: "김".repeat(1_000_000) }, "회".repeat(64), "김".repeat(64)],
    ["a pair across the cut", { org: "a".repeat(63) + "😀", name: "Kim" }, "a".repeat(63), "Kim"],
    ["format characters beyond the bound", { org: "\u200b".repeat(1_000_000) + "Acme", name: "Kim" }, "Acme", "Kim"],
  ])("a join request with %s names the requester in at most 64 code units each", async (_, who, org, name) => {
    const h = await waiting(await started());
    h.socket().server_send({ type: "join_request", who });
    await flush();
    expect(h.c.status.value).toBe(TEXT.join_request_who(org, name));
    expect(h.c.requester.value).toEqual({ org, name });
  });
});

describe("a lost socket ends the supporter's input at once", () => {
  it("even while the approval's handler still waits for start_capture", async () => {
    const capture = deferred<null>();
    const h = await live(await started());
    for (const ch of h.peer().channels) ch.remote_open();
    await flush();
    h.bridge.on("start_capture", () => capture.promise);
    h.socket().server_send({ type: "approved" });
    await flush();
    const input = h.peer().channel("input");
    const before = h.bridge.callsOf("inject_input").length;
    const stops = h.bridge.callsOf("stop_stream").length;
    h.socket().server_close();
    // No turn of the event loop in between: the key that follows reaches nothing.
    input.remote_send({ type: "key_down", code: "KeyA", key: "a" });
    await flush();
    expect(h.bridge.callsOf("inject_input").length).toBe(before);
    expect(h.bridge.callsOf("stop_stream").length).toBeGreaterThan(stops);
    expect(input.closed).toBe(true);
    // The state follows once the handler ahead of it is done.
    capture.resolve(null);
    await flush();
    expect([h.c.state.value, h.c.code.value, h.c.status.value]).toEqual(["error", "--------", TEXT.connection_lost]);
    expect(h.bridge.callsOf("inject_input").length).toBe(before);
  });
});
