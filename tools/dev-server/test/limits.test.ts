// A client that floods, or stops reading, or guesses codes, is closed; the
// others keep being served. Everything runs on loopback, bounded in bytes and time.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { DevServer } from "../src/devserver.js";
import { addressGroup, AddressBudgets, DEFAULT_LIMITS, type Limits } from "../src/limits.js";
import { MAX_WRONG_CODES } from "../src/signaling.js";
import { agentAndViewer, DeafClient, quietServer, TestClient, textFrame, until } from "./helpers.js";

const FLOOD_BYTES = 512 * 1024 * 1024;
const FLOOD_MS = 8000;
// Generous: the machine is shared; a server held off by the flood takes as long as the flood.
const SERVED_WITHIN_MS = 2000;

async function helloLatency(server: DevServer): Promise<number> {
  const t0 = performance.now();
  const c = await TestClient.connect(server);
  c.send({ type: "hello", role: "agent" });
  assert.equal((await c.next(SERVED_WITHIN_MS * 2)).type, "created");
  const ms = performance.now() - t0;
  c.close();
  return ms;
}

const settle = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe("floods", () => {
  interface Row {
    name: string;
    limits?: Partial<Limits>;
    /** Starts the offence; resolves true once the server has closed the offender. */
    offend(server: DevServer): Promise<boolean>;
  }
  const flood = (frame: Buffer) => async (server: DevServer) => {
    const deaf = await DeafClient.connect(server);
    const { gone } = await deaf.flood(frame, FLOOD_BYTES, FLOOD_MS);
    deaf.destroy();
    return gone;
  };
  const rows: Row[] = [
    { name: "small messages far over the message rate", offend: flood(textFrame('{"type":"dance"}')) },
    { name: "large messages far over the byte rate", offend: flood(textFrame(JSON.stringify({ type: "x", pad: "x".repeat(200 * 1024) }))) },
    { name: "valid joins with a live code, as fast as it can", offend: async (server) => {
      const agent = await TestClient.connect(server);
      agent.send({ type: "hello", role: "agent" });
      const { code } = await agent.next();
      const gone = await flood(textFrame(JSON.stringify({ type: "join", code, name: "n" })))(server);
      agent.close();
      return gone;
    } },
    {
      // Within its rates the agent sends large offers; the supporter never reads them.
      name: "a supporter that never reads what it is relayed",
      limits: { bytesPerSecond: 1e9, byteBurst: 1e9, messageBurst: 1000 },
      offend: async (server) => {
        const agent = await TestClient.connect(server);
        agent.send({ type: "hello", role: "agent" });
        const { code } = await agent.next();
        await agent.next();
        const deaf = await DeafClient.connect(server);
        deaf.send(JSON.stringify({ type: "join", code }));
        assert.equal((await agent.next()).type, "join_request");
        agent.send({ type: "approve" });
        assert.equal((await agent.next()).type, "approved");
        const sdp = "v=0 ".repeat(50 * 1024);
        const peerLeft = agent.next(FLOOD_MS);
        for (let i = 0; i < 300 && !deaf.isGone && agent.ws.readyState === agent.ws.OPEN; i++) {
          agent.send({ type: "signal", payload: { kind: "offer", sdp } });
          await settle(i % 10 === 9 ? 5 : 0);
        }
        assert.deepEqual(await peerLeft, { type: "peer_left" });
        assert.equal(agent.ws.readyState, agent.ws.OPEN, "the agent was within its limits");
        agent.close();
        deaf.destroy();
        return true;
      },
    },
  ];

  for (const row of rows) {
    test(`${row.name}: the offender is closed, another client is still served`, async () => {
      const server = await quietServer({ limits: row.limits });
      try {
        const offence = row.offend(server);
        await settle(50);
        const latency = await helloLatency(server);
        assert.equal(await offence, true, "the server closed the offender");
        assert.ok(latency < SERVED_WITHIN_MS, `hello took ${latency.toFixed(0)} ms during the flood`);
        assert.ok((await helloLatency(server)) < SERVED_WITHIN_MS);
        assert.ok(await until(() => server.hub.clientCount() === 0), "no connection of the offence is left");
      } finally {
        await server.close();
      }
    });
  }
});

describe("wrong codes across reconnects", () => {
  const budget = DEFAULT_LIMITS.wrongCodesPerAddress;
  const perConnection = MAX_WRONG_CODES - 1;

  // The server may listen on every address; loopback is one of them.
  const loopbackUrl = (server: DevServer) => `ws://127.0.0.1:${server.signalPort}/ws`;

  /** Spends n wrong guesses, reconnecting before the per-connection limit, each time from the next address. */
  async function guess(server: DevServer, n: number, from: string[]): Promise<void> {
    for (let i = 0; n > 0; i++) {
      const c = await TestClient.connect(server, { localAddress: from[i % from.length], url: loopbackUrl(server) });
      for (let j = 0; j < Math.min(n, perConnection); j++) {
        c.send({ type: "join", code: "00000000" });
        assert.match((await c.next()).message, /no session/);
      }
      n -= Math.min(n, perConnection);
      c.close();
    }
  }

  /** What a join with the live code answers from that address. */
  async function joinAnswer(server: DevServer, code: string, localAddress = "127.0.0.1", url?: string) {
    const c = await TestClient.connect(server, { localAddress, url: url ?? loopbackUrl(server) });
    c.send({ type: "join", code, name: "n" });
    const m = await c.next();
    if (m.type === "error") return { ...m, closed: (await c.closed).code };
    c.close();
    return m;
  }

  const inNetns = process.env.VISTELO_NETNS === "1";
  const rows: {
    name: string; refillMs?: number; guesses: number; guessFrom?: string[]; from: string; wait?: number;
    answer: RegExp | "pending";
    /** Listen on every address and take the join through the address it comes from (a second host). */
    wildcard?: boolean;
  }[] = [
    { name: "within the budget the live code still joins", guesses: budget - 1, from: "127.0.0.1", answer: "pending" },
    { name: "a spent budget refuses even the live code", guesses: budget, from: "127.0.0.1", answer: /too many wrong codes from this address/ },
    { name: "another loopback address is the same machine", guesses: budget, from: "127.1.2.3", answer: /too many wrong codes from this address/ },
    {
      name: "guesses spread over loopback addresses add up", guesses: budget, guessFrom: ["127.0.0.2", "127.0.0.3", "127.9.9.9"],
      from: "127.0.0.1", answer: /too many wrong codes from this address/,
    },
    { name: "another host keeps its own budget", guesses: budget, from: "10.99.0.2", wildcard: true, answer: "pending" },
    { name: "the budget comes back with time", refillMs: 150, guesses: budget, from: "127.0.0.1", wait: 400, answer: "pending" },
  ];
  for (const row of rows) {
    test(row.name, { skip: row.wildcard && !inNetns ? "needs a second address (scripts/in-netns.sh)" : false }, async () => {
      const server = await quietServer({
        limits: row.refillMs ? { wrongCodeRefillMs: row.refillMs } : {}, ...(row.wildcard ? { host: "0.0.0.0" } : {}),
      });
      try {
        const { agent, viewer, code } = await agentAndViewer(server, undefined, loopbackUrl(server));
        viewer.send({ type: "leave" });
        assert.equal((await agent.next()).type, "peer_left");
        viewer.close();
        await guess(server, row.guesses, row.guessFrom ?? ["127.0.0.1"]);
        if (row.refillMs) {
          // Not before its time: right after the guesses the address is still locked.
          assert.match((await joinAnswer(server, code)).message, /too many wrong codes from this address/);
          assert.ok(await agent.quiet(50), "the locked join never reached the agent");
          await settle(row.wait ?? 0);
        }
        const answer = await joinAnswer(server, code, row.from, row.wildcard ? `ws://${row.from}:${server.signalPort}/ws` : undefined);
        if (row.answer === "pending") {
          assert.equal(answer.type, "pending");
          assert.equal((await agent.next()).type, "join_request");
        } else {
          assert.match(answer.message, row.answer);
          assert.equal(answer.closed, 1008);
          assert.ok(await agent.quiet(50), "the agent hears nothing of a refused join");
        }
        agent.close();
      } finally {
        await server.close();
      }
    });
  }
});

describe("who a remote address stands for", () => {
  test("IPv4 one by one, loopback as one machine, IPv6 by its /64", () => {
    const rows: [string, string, boolean][] = [
      ["127.0.0.1", "127.0.0.2", true],
      ["127.1.2.3", "::1", true],
      ["::ffff:127.0.0.1", "127.255.0.9", true],
      ["0:0:0:0:0:0:0:1", "::1", true],
      ["10.0.0.1", "10.0.0.2", false],
      ["::ffff:10.0.0.1", "10.0.0.1", true],
      ["::ffff:a00:1", "10.0.0.1", true],
      // IPv4 in IPv6 form is not one /64 of everybody.
      ["::ffff:10.0.0.1", "::ffff:10.0.0.2", false],
      ["2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true],
      ["2001:DB8:0:0:1::1", "2001:db8::2", true],
      ["2001:db8:1:2::1", "2001:db8:1:3::1", false],
      ["fe80::1%eth0", "fe80::2%eth1", true],
      ["2001:db8::1", "10.0.0.1", false],
    ];
    for (const [a, b, same] of rows) assert.equal(addressGroup(a) === addressGroup(b), same, `${a} ~ ${b}: ${addressGroup(a)} / ${addressGroup(b)}`);
  });

  test("a budget spent from one address of a group is spent for all of it", () => {
    const budgets = new AddressBudgets(3, 60_000);
    for (const address of ["2001:db8:7:7::1", "2001:db8:7:7::2", "2001:db8:7:7:abcd::3"]) assert.ok(budgets.spend(address));
    assert.equal(budgets.hasLeft("2001:db8:7:7::99"), false);
    assert.equal(budgets.hasLeft("2001:db8:7:8::1"), true);
  });
});
