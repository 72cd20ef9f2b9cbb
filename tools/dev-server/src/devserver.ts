import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { WebSocketServer, type WebSocket } from "ws";
import { AccessPolicy } from "./access.js";
import { createHttpHandler, type HttpContext } from "./http.js";
import { defaultOptions, type DevServerOptions, type DevServerOverrides } from "./options.js";
import { MAX_MESSAGE_BYTES, SignalingHub } from "./signaling.js";

export interface DevServer {
  host: string;
  signalPort: number;
  httpPort: number;
  signalUrl: string;
  httpUrl: string;
  hub: SignalingHub;
  /** Live update answers; tests may change them directly. */
  update: HttpContext["update"];
  close(): Promise<void>;
}

/** Starts both listeners; resolves once they accept connections. */
export async function startDevServer(overrides: DevServerOverrides = {}): Promise<DevServer> {
  const base = defaultOptions();
  const o: DevServerOptions = {
    ...base, ...overrides, update: { ...base.update, ...overrides.update }, limits: { ...base.limits, ...overrides.limits },
  };
  const log = o.log ?? undefined;
  const hub = new SignalingHub({ iceServers: o.iceServers, limits: o.limits, log });
  const access = new AccessPolicy(o.host, o.allowedOrigins);

  const signalHttp = createServer((_req, res) => {
    res.writeHead(426, { "Content-Type": "text/plain" });
    res.end("WebSocket signaling lives at /ws\n");
  });
  const wss = new WebSocketServer({
    server: signalHttp,
    path: "/ws",
    maxPayload: MAX_MESSAGE_BYTES,
    verifyClient: ({ origin }: { origin?: string }, done: (ok: boolean, code?: number, message?: string) => void) => {
      // ws fills in "" when the request has no Origin.
      if (access.socketOriginAllowed(origin || undefined)) return done(true);
      log?.(`signaling: refused a page from ${JSON.stringify(origin).slice(0, 200)}`);
      done(false, 403, "origin not allowed");
    },
  });
  wss.on("error", (err) => log?.(`signaling: ${err.message}`));
  const alive = new WeakMap<WebSocket, boolean>();
  wss.on("connection", (ws, req) => {
    alive.set(ws, true);
    ws.on("pong", () => alive.set(ws, true));
    hub.accept(ws, req.socket.remoteAddress);
  });
  // Finds peers that vanished without a FIN (sleeping laptops, cut cables).
  const heartbeat = setInterval(() => {
    for (const ws of wss.clients) {
      if (alive.get(ws) === false) { ws.terminate(); continue; }
      alive.set(ws, false);
      ws.ping();
    }
  }, o.heartbeatMs);
  heartbeat.unref();

  let signalPort = 0;
  const ctx: HttpContext = {
    hub,
    update: o.update,
    iceServers: o.iceServers,
    viewerDir: o.viewerDir,
    debugHooks: o.debugHooks,
    access,
    signalPort: () => signalPort,
    updateRequests: [],
  };
  const httpServer = createServer(createHttpHandler(ctx));

  signalPort = await listen(signalHttp, o.signalPort, o.host);
  let httpPort: number;
  try {
    httpPort = await listen(httpServer, o.httpPort, o.host);
  } catch (err) {
    signalHttp.close();
    throw err;
  }
  access.setHttpPort(httpPort);
  const urlHost = o.host.includes(":") ? `[${o.host}]` : o.host;
  return {
    host: o.host,
    signalPort,
    httpPort,
    signalUrl: `ws://${urlHost}:${signalPort}/ws`,
    httpUrl: `http://${urlHost}:${httpPort}`,
    hub,
    update: ctx.update,
    async close() {
      clearInterval(heartbeat);
      hub.closeAll();
      wss.close();
      httpServer.closeAllConnections();
      await Promise.all([closeServer(signalHttp), closeServer(httpServer)]);
    },
  };
}

function listen(server: Server, port: number, host: string): Promise<number> {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => {
      server.off("error", reject);
      resolve((server.address() as AddressInfo).port);
    });
  });
}

function closeServer(server: Server): Promise<void> {
  return new Promise((resolve) => server.close(() => resolve()));
}
