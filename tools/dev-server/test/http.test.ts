import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import type { DevServer } from "../src/devserver.js";
import { parseOptions } from "../src/options.js";
import { approvedPair, quietServer, TestClient } from "./helpers.js";

const post = (server: DevServer, path: string, body?: unknown) =>
  fetch(server.httpUrl + path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });

describe("update endpoint", () => {
  let server: DevServer;
  before(async () => {
    server = await quietServer({ update: { latest: "1.4.2", minSupported: "1.2.0", setupUrl: "/download/setup-{platform}-{latest}.pkg", status: null, body: null } });
  });
  after(() => server.close());

  test("answers latest, minSupported and setup.url from its options, uncached and cross-origin", async () => {
    const res = await fetch(`${server.httpUrl}/api/agent/latest?platform=macos`);
    assert.equal(res.status, 200);
    assert.equal(res.headers.get("cache-control"), "no-store");
    assert.equal(res.headers.get("access-control-allow-origin"), "*");
    assert.deepEqual(await res.json(), { latest: "1.4.2", minSupported: "1.2.0", setup: { url: "/download/setup-macos-1.4.2.pkg" } });
  });

  test("the download path answers a small file", async () => {
    const res = await fetch(`${server.httpUrl}/download/setup-windows-1.4.2.pkg`);
    assert.equal(res.status, 200);
    assert.match(await res.text(), /1\.4\.2/);
    assert.equal((await fetch(`${server.httpUrl}/download/..%2Fetc`)).status, 404);
  });

  test("a missing platform is a 400", async () => {
    const res = await fetch(`${server.httpUrl}/api/agent/latest`);
    assert.equal(res.status, 400);
  });

  test("the test hook changes the answer: no setup, a status, a raw body", async () => {
    const cases: [Record<string, unknown>, number, string][] = [
      [{ setupUrl: null, minSupported: null }, 200, '{"latest":"1.4.2","minSupported":null}'],
      [{ status: 500 }, 500, ""],
      [{ status: null, body: "not json" }, 200, "not json"],
    ];
    for (const [patch, status, text] of cases) {
      assert.equal((await post(server, "/debug/update", patch)).status, 200);
      const res = await fetch(`${server.httpUrl}/api/agent/latest?platform=windows`);
      assert.equal(res.status, status);
      if (text) assert.equal(await res.text(), text);
    }
    assert.equal((await post(server, "/debug/update", { status: 42 })).status, 400);
    const seen: any = await (await fetch(`${server.httpUrl}/debug/update`)).json();
    assert.ok(seen.requests.some((r: { platform: string }) => r.platform === "windows"));
  });
});

describe("command-line options", () => {
  test("flags set ports, versions, ICE servers and the viewer", () => {
    const o = parseOptions(
      ["--signal-port", "0", "--update-port", "5000", "--latest", "2.0.0", "--min-supported", "1.9.0",
        "--setup-url", "/download/x", "--ice-servers", '[{"urls":"stun:a"}]', "--viewer", "--quiet"],
      "/default/viewer",
    );
    assert.ok(o !== "help");
    assert.equal(o.signalPort, 0);
    assert.equal(o.httpPort, 5000);
    assert.equal(o.host, "127.0.0.1");
    assert.deepEqual(o.update, { latest: "2.0.0", minSupported: "1.9.0", setupUrl: "/download/x", status: null, body: null });
    assert.deepEqual(o.iceServers, [{ urls: "stun:a" }]);
    assert.equal(o.viewerDir, "/default/viewer");
    assert.equal(o.log, null);
  });

  test("defaults: loopback, 43128 and 43127, no ICE servers, no viewer", () => {
    const o = parseOptions([], "/v");
    assert.ok(o !== "help");
    assert.deepEqual([o.host, o.signalPort, o.httpPort, o.iceServers, o.viewerDir], ["127.0.0.1", 43128, 43127, [], null]);
    assert.equal(o.update.minSupported, null);
  });

  test("bad values are refused with the flag's name", () => {
    const cases: [string[], RegExp][] = [
      [["--signal-port", "70000"], /--signal-port/],
      [["--update-port", "x"], /--update-port/],
      [["--ice-servers", "{"], /--ice-servers/],
      [["--ice-servers", '[{"url":"x"}]'], /urls/],
      [["--bogus"], /bogus/],
    ];
    for (const [argv, pattern] of cases) assert.throws(() => parseOptions(argv, "/v"), pattern);
  });
});

describe("test hooks", () => {
  let server: DevServer;
  before(async () => {
    server = await quietServer();
  });
  after(() => server.close());

  test("sessions list shows code, ticket and the supporter", async () => {
    const agent = await TestClient.connect(server);
    agent.send({ type: "hello", role: "agent", ticket: "abc" });
    const { code } = await agent.next();
    const viewer = await TestClient.connect(server);
    viewer.send({ type: "join", code, name: "N", org: "O" });
    await viewer.next();
    const { sessions }: any = await (await fetch(`${server.httpUrl}/debug/sessions`)).json();
    const s = sessions.find((x: { code: string }) => x.code === code);
    assert.equal(s.ticket, "abc");
    assert.deepEqual(s.viewer, { state: "pending", who: { org: "O", name: "N" } });
    assert.deepEqual(s.log.filter((e: { from: string }) => e.from !== "server").map((e: { type: string }) => e.type), ["hello", "join"]);
    agent.close();
    viewer.close();
  });

  test("end sends ended to both sides", async () => {
    const { agent, viewer, code } = await approvedPair(server);
    assert.equal((await post(server, `/debug/sessions/${code}/end`)).status, 200);
    assert.deepEqual(await agent.next(), { type: "ended" });
    assert.deepEqual(await viewer.next(), { type: "ended" });
    assert.equal(server.hub.hasSession(code), false);
    agent.close();
    viewer.close();
  });

  test("error sends the message verbatim; send sends any message", async () => {
    const { agent, viewer, code } = await approvedPair(server);
    await post(server, `/debug/sessions/${code}/error`, { message: "서버 점검 중입니다." });
    assert.deepEqual(await agent.next(), { type: "error", message: "서버 점검 중입니다." });
    await post(server, `/debug/sessions/${code}/send`, { message: { type: "peer_ready" } });
    assert.deepEqual(await agent.next(), { type: "peer_ready" });
    assert.ok(await viewer.quiet(50));
    agent.close();
    viewer.close();
  });

  test("drop cuts the agent's connection and the viewer hears ended", async () => {
    const { agent, viewer, code } = await approvedPair(server);
    await post(server, `/debug/sessions/${code}/drop`);
    const closed = await agent.closed;
    assert.equal(closed.code, 1006);
    assert.deepEqual(await viewer.next(), { type: "ended" });
    viewer.close();
  });

  test("unknown codes are 404; a POST that is not JSON is refused", async () => {
    assert.equal((await post(server, "/debug/sessions/00000000/end")).status, 404);
    const res = await fetch(`${server.httpUrl}/debug/update`, { method: "POST", body: "{}", headers: { "Content-Type": "text/plain" } });
    assert.equal(res.status, 415);
    assert.equal(res.headers.get("access-control-allow-origin"), null);
  });

  test("--no-debug turns them off", async () => {
    const s = await quietServer({ debugHooks: false });
    assert.equal((await fetch(`${s.httpUrl}/debug/sessions`)).status, 404);
    await s.close();
  });
});

describe("viewer files", () => {
  let server: DevServer;
  let dir: string;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "viewer-"));
    mkdirSync(join(dir, "src"));
    writeFileSync(join(dir, "index.html"), "<!doctype html><title>v</title>");
    writeFileSync(join(dir, "src", "main.js"), "export {};");
    writeFileSync(join(dir, ".secret"), "no");
    server = await quietServer({ viewerDir: dir });
  });
  after(async () => {
    await server.close();
    rmSync(dir, { recursive: true });
  });

  test("serves the page, its modules and its config", async () => {
    const page = await fetch(`${server.httpUrl}/viewer/`);
    assert.equal(page.status, 200);
    assert.match(page.headers.get("content-type") ?? "", /text\/html/);
    assert.match(page.headers.get("content-security-policy") ?? "", /script-src 'self'/);
    const js = await fetch(`${server.httpUrl}/viewer/src/main.js`);
    assert.match(js.headers.get("content-type") ?? "", /javascript/);
    const config = await (await fetch(`${server.httpUrl}/viewer/config.json`)).json();
    assert.deepEqual(config, { signalPort: server.signalPort, signalPath: "/ws", iceServers: [] });
    const root = await fetch(`${server.httpUrl}/`, { redirect: "manual" });
    assert.equal(root.headers.get("location"), "/viewer/");
  });

  test("nothing outside the folder, and no dot files", async () => {
    for (const p of ["/viewer/..%2F..%2Fetc%2Fpasswd", "/viewer/%2e%2e/x", "/viewer/.secret", "/viewer/src%5C..%5Cindex.html", "/viewer/nope.js"]) {
      assert.equal((await fetch(server.httpUrl + p)).status, 404, p);
    }
  });
});
