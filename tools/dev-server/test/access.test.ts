// Which pages may open the signaling socket and reach the test hooks: a
// browser on this machine reaches loopback from any site it shows.
import assert from "node:assert/strict";
import { request } from "node:http";
import { after, before, describe, test } from "node:test";
import { WebSocket } from "ws";
import type { DevServer } from "../src/devserver.js";
import { parseOptions } from "../src/options.js";
import { quietServer, TestClient, until } from "./helpers.js";

let server: DevServer;
before(async () => {
  server = await quietServer({ allowedOrigins: ["http://10.99.0.1:8080"] });
});
after(() => server.close());

/** Opens the socket with that Origin: the HTTP status of a refusal, or 101. */
function upgradeStatus(origin: string | undefined): Promise<number> {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(server.signalUrl, { origin });
    ws.once("open", () => {
      ws.close();
      resolve(101);
    });
    ws.once("unexpected-response", (_req, res) => {
      resolve(res.statusCode ?? 0);
      ws.terminate();
    });
    ws.once("error", (err) => {
      if (!/Unexpected server response/.test(err.message)) reject(err);
    });
  });
}

/** A raw request to the test hooks with any Host and Origin. */
function hook(method: "GET" | "POST", path: string, headers: Record<string, string>): Promise<number> {
  return new Promise((resolve, reject) => {
    const req = request(
      { host: "127.0.0.1", port: server.httpPort, method, path, headers: { "Content-Type": "application/json", ...headers } },
      (res) => {
        res.resume();
        resolve(res.statusCode ?? 0);
      },
    );
    req.once("error", reject);
    req.end(method === "POST" ? "{}" : undefined);
  });
}

describe("who may open the signaling socket", () => {
  test("the agent's pages, the viewer, the page dev server and allowed origins; no other page", async () => {
    const own = (host: string) => `http://${host}:${server.httpPort}`;
    const cases: [string | undefined, number][] = [
      [undefined, 101], // not a browser
      ["vistelo-app://local", 101],
      ["VISTELO-APP://local", 101],
      [own("127.0.0.1"), 101],
      [own("localhost"), 101],
      [own("[::1]"), 101],
      ["http://localhost:1420", 101],
      ["http://10.99.0.1:8080", 101],
      ["https://attacker.example", 403],
      ["null", 403],
      ["http://127.0.0.1:9", 403],
      [`https://127.0.0.1:${server.httpPort}`, 403],
      ["vistelo-app://other", 403],
      [`${own("127.0.0.1")}.attacker.example`, 403],
    ];
    for (const [origin, status] of cases) assert.equal(await upgradeStatus(origin), status, String(origin));
    // A refused page never got a client slot; the accepted ones are closed by now or soon.
    assert.ok(await until(() => server.hub.clientCount() === 0));
  });

  test("--allow-origin takes origins only", () => {
    const o = parseOptions(["--allow-origin", "http://10.0.0.5:5173", "--allow-origin", "Custom-App://Host"], "/v");
    assert.ok(o !== "help");
    assert.deepEqual(o.allowedOrigins, ["http://10.0.0.5:5173", "custom-app://host"]);
    for (const bad of ["http://a/", "http://a/path", "*", "a.example", "http://a:port"]) {
      assert.throws(() => parseOptions(["--allow-origin", bad], "/v"), /--allow-origin/, bad);
    }
  });
});

describe("who may reach the test hooks", () => {
  test("a loopback Host of this server and no foreign page", async () => {
    const port = server.httpPort;
    const cases: [string, Record<string, string>, number][] = [
      ["GET", {}, 200],
      ["GET", { Host: `localhost:${port}` }, 200],
      ["GET", { Host: `[::1]:${port}` }, 200],
      ["GET", { Origin: `http://127.0.0.1:${port}` }, 200],
      // DNS rebinding: a foreign name that resolves to loopback.
      ["GET", { Host: `attacker.example:${port}` }, 403],
      ["GET", { Host: "127.0.0.1" }, 403],
      ["GET", { Host: `127.0.0.1:${server.signalPort}` }, 403],
      ["GET", { Origin: "https://attacker.example" }, 403],
      ["GET", { Origin: "vistelo-app://local" }, 403],
      ["GET", { Origin: "null" }, 403],
      ["POST", { Origin: "https://attacker.example" }, 403],
      ["POST", { Host: `attacker.example:${port}` }, 403],
    ];
    const agent = await TestClient.connect(server);
    agent.send({ type: "hello", role: "agent" });
    const { code } = await agent.next();
    for (const [method, headers, status] of cases) {
      const path = method === "GET" ? "/debug/sessions" : `/debug/sessions/${code}/end`;
      assert.equal(await hook(method as "GET" | "POST", path, headers), status, `${method} ${JSON.stringify(headers)}`);
    }
    // No refused POST ended the session.
    assert.equal(server.hub.hasSession(code), true);
    assert.equal(await hook("POST", `/debug/sessions/${code}/end`, {}), 200);
    assert.equal(server.hub.hasSession(code), false);
    agent.close();
  });
});
