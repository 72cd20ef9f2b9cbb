import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import type { DevServer } from "../src/devserver.js";
import { MAX_WRONG_CODES } from "../src/signaling.js";
import { agentAndViewer, approvedPair, quietServer, TestClient } from "./helpers.js";

let server: DevServer;
before(async () => {
  server = await quietServer({ iceServers: [{ urls: "stun:127.0.0.1:3478" }] });
});
after(() => server.close());

describe("agent hello", () => {
  test("created carries a fresh eight-digit code and the ICE servers, then waiting", async () => {
    const agent = await TestClient.connect(server);
    agent.send({ type: "hello", role: "agent" });
    const created = await agent.next();
    assert.equal(created.type, "created");
    assert.match(created.code, /^\d{8}$/);
    assert.deepEqual(created.iceServers, [{ urls: "stun:127.0.0.1:3478" }]);
    assert.deepEqual(await agent.next(), { type: "waiting" });
    agent.close();
  });

  test("codes of live sessions are unique and not sequential", async () => {
    const agents: TestClient[] = [];
    const codes: number[] = [];
    for (let i = 0; i < 40; i++) {
      const a = await TestClient.connect(server);
      a.send({ type: "hello", role: "agent" });
      codes.push(Number((await a.next()).code));
      agents.push(a);
    }
    assert.equal(new Set(codes).size, codes.length);
    const steps = codes.slice(1).map((c, i) => c - codes[i]);
    // Sequential or fixed-stride allocation would make every step equal.
    assert.ok(new Set(steps).size > 30, `steps look regular: ${steps.join(",")}`);
    // Random codes spread over the whole space, not a narrow band.
    assert.ok(Math.max(...codes) - Math.min(...codes) > 10_000_000);
    agents.forEach((a) => a.close());
  });

  test("a ticket in hello is accepted and kept for the test hook", async () => {
    const agent = await TestClient.connect(server);
    agent.send({ type: "hello", role: "agent", ticket: "tk-Üñí-42" });
    const { code } = await agent.next();
    const info = server.hub.listSessions().find((s) => s.code === code);
    assert.equal(info?.ticket, "tk-Üñí-42");
    agent.close();
  });

  test("hello without role agent, or a second hello, is refused", async () => {
    const c = await TestClient.connect(server);
    c.send({ type: "hello", role: "viewer" });
    assert.equal((await c.next()).type, "error");
    c.send({ type: "hello", role: "agent" });
    assert.equal((await c.next()).type, "created");
    await c.next();
    c.send({ type: "hello", role: "agent" });
    const err = await c.next();
    assert.equal(err.type, "error");
    assert.match(err.message, /already/);
    c.close();
  });
});

describe("join and decision", () => {
  test("join gives the agent join_request with who, the viewer pending", async () => {
    const { agent, viewer, code, pending, request } = await agentAndViewer(server);
    assert.deepEqual(pending, { type: "pending", code });
    assert.deepEqual(request, { type: "join_request", who: { org: "헬프데스크", name: "김지원" } });
    agent.close();
    viewer.close();
  });

  test("join without name and org gives join_request without who", async () => {
    const { agent, viewer, request } = await agentAndViewer(server, { name: "", org: "  " });
    assert.deepEqual(request, { type: "join_request" });
    agent.close();
    viewer.close();
  });

  test("who is trimmed, stripped of control characters and cut to 64", async () => {
    const { agent, viewer, request } = await agentAndViewer(server, { name: " a\nb\u0007 ", org: "x".repeat(100) });
    assert.deepEqual(request.who, { name: "a b", org: "x".repeat(64) });
    agent.close();
    viewer.close();
  });

  test("who loses bidirectional controls and other format characters, and no character is cut in half", async () => {
    const rows: { name: string; org: string; who: { name: string; org: string } | undefined }[] = [
      { org: "\u202e원격\u202c지원", name: "\u2067김\u2069\u200f철수\u202d", who: { org: "원격지원", name: "김철수" } },
      { org: "\u202a\u202b헬프\u2066데스크\u2068", name: "\u200e박\u061c\u200b지원\ufeff\u00ad", who: { org: "헬프데스크", name: "박지원" } },
      { org: " \u202e ", name: "\u200f\u2066\u2069", who: undefined },
      { org: "x".repeat(63) + "😀", name: "😀".repeat(40), who: { org: "x".repeat(63), name: "😀".repeat(32) } },
    ];
    for (const row of rows) {
      const { agent, viewer, request } = await agentAndViewer(server, { name: row.name, org: row.org });
      assert.deepEqual(request.who, row.who, JSON.stringify(row));
      agent.close();
      viewer.close();
    }
  });

  test("approve lets the viewer through and tells the agent", async () => {
    const { agent, viewer, viewerApproved, agentApproved } = await approvedPair(server);
    assert.deepEqual(viewerApproved, { type: "approved", iceServers: [{ urls: "stun:127.0.0.1:3478" }] });
    assert.deepEqual(agentApproved, { type: "approved" });
    agent.close();
    viewer.close();
  });

  test("reject tells the viewer; the code stays valid for the next join", async () => {
    const { agent, viewer, code } = await agentAndViewer(server);
    agent.send({ type: "reject" });
    assert.deepEqual(await viewer.next(), { type: "rejected" });
    assert.ok(await agent.quiet());
    // The same viewer connection may ask again.
    viewer.send({ type: "join", code, name: "n", org: "o" });
    assert.equal((await viewer.next()).type, "pending");
    assert.equal((await agent.next()).type, "join_request");
    agent.close();
    viewer.close();
  });

  test("a second supporter cannot join a session that has one", async () => {
    const { agent, viewer, code } = await agentAndViewer(server);
    const other = await TestClient.connect(server);
    other.send({ type: "join", code, name: "x", org: "y" });
    const err = await other.next();
    assert.equal(err.type, "error");
    assert.match(err.message, /already has a supporter/);
    assert.ok(await agent.quiet());
    for (const c of [agent, viewer, other]) c.close();
  });
});

describe("signal relay", () => {
  test("offer and ICE go agent to viewer, answer and ICE go viewer to agent", async () => {
    const { agent, viewer } = await approvedPair(server);
    agent.send({ type: "signal", payload: { kind: "offer", sdp: "v=0 offer" } });
    assert.deepEqual(await viewer.next(), { type: "signal", payload: { kind: "offer", sdp: "v=0 offer" } });
    const ice = { kind: "ice", candidate: "candidate:1 1 udp 1 10.0.0.1 5000 typ host", sdpMid: "0", sdpMLineIndex: 0 };
    agent.send({ type: "signal", payload: ice });
    assert.deepEqual(await viewer.next(), { type: "signal", payload: ice });

    viewer.send({ type: "signal", payload: { kind: "answer", sdp: "v=0 answer", extra: "dropped" } });
    assert.deepEqual(await agent.next(), { type: "signal", payload: { kind: "answer", sdp: "v=0 answer" } });
    viewer.send({ type: "signal", payload: { kind: "ice", candidate: "c", sdpMid: null, sdpMLineIndex: null } });
    assert.deepEqual(await agent.next(), {
      type: "signal", payload: { kind: "ice", candidate: "c", sdpMid: null, sdpMLineIndex: null },
    });
    agent.close();
    viewer.close();
  });

  test("payloads of the wrong direction or shape are refused, not relayed", async () => {
    const { agent, viewer } = await approvedPair(server);
    const cases: [TestClient, TestClient, unknown][] = [
      [agent, viewer, { kind: "answer", sdp: "x" }],
      [viewer, agent, { kind: "offer", sdp: "x" }],
      [viewer, agent, { kind: "ice", candidate: 5 }],
      [viewer, agent, { kind: "ice", candidate: "c", sdpMLineIndex: -1 }],
      [viewer, agent, "text"],
      [viewer, agent, null],
    ];
    for (const [from, to, payload] of cases) {
      from.send({ type: "signal", payload });
      assert.equal((await from.next()).type, "error", JSON.stringify(payload));
      assert.ok(await to.quiet(50));
    }
    agent.close();
    viewer.close();
  });

  test("a viewer cannot signal before approval; the agent's early signal is dropped", async () => {
    const { agent, viewer } = await agentAndViewer(server);
    viewer.send({ type: "signal", payload: { kind: "answer", sdp: "x" } });
    assert.equal((await viewer.next()).type, "error");
    agent.send({ type: "signal", payload: { kind: "offer", sdp: "x" } });
    assert.ok(await viewer.quiet());
    assert.ok(await agent.quiet(50));
    agent.close();
    viewer.close();
  });
});

describe("leaving", () => {
  test("agent leave ends the viewer and retires the code", async () => {
    const { agent, viewer, code } = await approvedPair(server);
    agent.send({ type: "leave" });
    assert.deepEqual(await viewer.next(), { type: "ended" });
    assert.equal(server.hub.hasSession(code), false);
    const late = await TestClient.connect(server);
    late.send({ type: "join", code, name: "a", org: "b" });
    assert.equal((await late.next()).type, "error");
    for (const c of [agent, viewer, late]) c.close();
  });

  test("agent disconnect ends the viewer", async () => {
    const { agent, viewer } = await approvedPair(server);
    agent.ws.terminate();
    assert.deepEqual(await viewer.next(), { type: "ended" });
    viewer.close();
  });

  for (const how of ["leave", "disconnect"] as const) {
    test(`viewer ${how} gives the agent peer_left and keeps the code`, async () => {
      const { agent, viewer, code } = await approvedPair(server);
      if (how === "leave") viewer.send({ type: "leave" });
      else viewer.ws.terminate();
      assert.deepEqual(await agent.next(), { type: "peer_left" });
      assert.equal(server.hub.hasSession(code), true);
      const again = await TestClient.connect(server);
      again.send({ type: "join", code, name: "n2", org: "o2" });
      assert.equal((await again.next()).type, "pending");
      assert.deepEqual(await agent.next(), { type: "join_request", who: { org: "o2", name: "n2" } });
      agent.close();
      again.close();
      viewer.close();
    });
  }
});

describe("bad input", () => {
  test("malformed messages get a clear error and the connection keeps working", async () => {
    const c = await TestClient.connect(server);
    const cases: [unknown, RegExp][] = [
      ["{not json", /not valid JSON/],
      ["[1,2]", /JSON object/],
      ["42", /JSON object/],
      [{ kind: "no type" }, /"type"/],
      [{ type: 7 }, /"type"/],
      [{ type: "dance" }, /unknown or unexpected message type "dance"/],
      [{ type: "approve" }, /unexpected/],
    ];
    for (const [input, pattern] of cases) {
      c.send(input);
      const m = await c.next();
      assert.equal(m.type, "error");
      assert.match(m.message, pattern, JSON.stringify(input));
    }
    c.ws.send(Buffer.from([1, 2, 3]), { binary: true });
    assert.match((await c.next()).message, /binary/);
    c.send({ type: "hello", role: "agent" });
    assert.equal((await c.next()).type, "created");
    c.close();
  });

  test(`wrong codes get errors; the ${MAX_WRONG_CODES}th closes the connection`, async () => {
    const agent = await TestClient.connect(server);
    agent.send({ type: "hello", role: "agent" });
    const { code } = await agent.next();
    await agent.next();
    const wrong = code === "00000000" ? "00000001" : "00000000";
    const v = await TestClient.connect(server);
    const tries = [wrong, "1234", 12345678, undefined];
    for (const t of tries) {
      v.send({ type: "join", code: t, name: "x", org: "y" });
      const m = await v.next();
      assert.equal(m.type, "error");
      assert.match(m.message, /no session/);
    }
    v.send({ type: "join", code: wrong, name: "x", org: "y" });
    assert.match((await v.next()).message, /too many/);
    const closed = await v.closed;
    assert.equal(closed.code, 1008);
    assert.ok(await agent.quiet(50), "the agent never hears of wrong guesses");
    agent.close();
  });

  test("an oversized message closes that connection only", async () => {
    const { agent, viewer } = await approvedPair(server);
    const big = await TestClient.connect(server);
    big.send({ type: "hello", role: "agent", ticket: "x".repeat(300 * 1024) });
    assert.equal((await big.closed).code, 1009);
    // The unrelated session still relays.
    agent.send({ type: "signal", payload: { kind: "offer", sdp: "still here" } });
    assert.equal((await viewer.next()).payload.sdp, "still here");
    agent.close();
    viewer.close();
  });

  test("nothing of one session reaches another", async () => {
    const one = await approvedPair(server);
    const two = await approvedPair(server);
    one.agent.send({ type: "signal", payload: { kind: "offer", sdp: "one" } });
    two.viewer.send({ type: "signal", payload: { kind: "answer", sdp: "two" } });
    assert.equal((await one.viewer.next()).payload.sdp, "one");
    assert.equal((await two.agent.next()).payload.sdp, "two");
    one.viewer.send({ type: "leave" });
    assert.equal((await one.agent.next()).type, "peer_left");
    two.agent.send({ type: "leave" });
    assert.equal((await two.viewer.next()).type, "ended");
    assert.ok(await one.viewer.quiet(50));
    assert.ok(await two.agent.quiet(50));
    assert.ok(await one.agent.quiet(50));
    for (const p of [one, two]) {
      p.agent.close();
      p.viewer.close();
    }
  });

  test("a stream of random messages from both roles never breaks the server or reaches a bystander", async () => {
    let seed = 12345;
    const rnd = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed % n;
    };
    const types = ["hello", "join", "approve", "reject", "signal", "leave", "created", "error", "", 5, null];
    const values = (): unknown => [null, 1, -1, 1e309, "x", "12345678", "", [], {}, { kind: "offer", sdp: 1 }, { kind: "ice" }, true][rnd(12)];
    const bystanders = await approvedPair(server);
    const { agent, viewer, code } = await agentAndViewer(server);
    for (let i = 0; i < 300; i++) {
      const from = rnd(2) ? agent : viewer;
      if (from.ws.readyState !== from.ws.OPEN) continue;
      const m: Record<string, unknown> = { type: types[rnd(types.length)] };
      for (const k of ["role", "code", "payload", "ticket", "name", "org", "message"]) if (rnd(3) === 0) m[k] = values();
      if (rnd(4) === 0) m.code = code;
      from.send(rnd(10) === 0 ? "{" + JSON.stringify(m) : m);
    }
    await new Promise((r) => setTimeout(r, 200));
    assert.ok(await bystanders.agent.quiet(50));
    assert.ok(await bystanders.viewer.quiet(50));
    const fresh = await TestClient.connect(server);
    fresh.send({ type: "hello", role: "agent" });
    assert.equal((await fresh.next()).type, "created");
    for (const c of [agent, viewer, fresh, bystanders.agent, bystanders.viewer]) c.close();
  });
});
