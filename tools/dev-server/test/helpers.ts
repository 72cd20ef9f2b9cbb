import { randomBytes } from "node:crypto";
import { connect, type Socket } from "node:net";
import { WebSocket } from "ws";
import { startDevServer, type DevServer } from "../src/devserver.js";
import type { DevServerOverrides } from "../src/options.js";

export type Msg = Record<string, any>;

export interface ClientOptions {
  origin?: string;
  /** The address the client connects from. */
  localAddress?: string;
  /** Where it connects to, when not the server's own signaling URL (a server on a wildcard address). */
  url?: string;
}

/** A signaling client that queues what it receives, for step-by-step tests. */
export class TestClient {
  readonly ws: WebSocket;
  private readonly queue: Msg[] = [];
  private waiters: ((m: Msg) => void)[] = [];
  closed: Promise<{ code: number; reason: string }>;

  private constructor(url: string, options: ClientOptions) {
    this.ws = new WebSocket(url, { origin: options.origin, localAddress: options.localAddress });
    this.ws.on("message", (data) => {
      const m = JSON.parse(data.toString());
      const w = this.waiters.shift();
      if (w) w(m);
      else this.queue.push(m);
    });
    this.closed = new Promise((resolve) => this.ws.on("close", (code, reason) => resolve({ code, reason: reason.toString() })));
  }

  static async connect(server: DevServer, options: ClientOptions = {}): Promise<TestClient> {
    const c = new TestClient(options.url ?? server.signalUrl, options);
    await new Promise<void>((resolve, reject) => {
      c.ws.once("open", () => resolve());
      c.ws.once("error", reject);
    });
    return c;
  }

  send(v: unknown): void {
    this.ws.send(typeof v === "string" ? v : JSON.stringify(v));
  }

  next(timeoutMs = 2000): Promise<Msg> {
    const queued = this.queue.shift();
    if (queued) return Promise.resolve(queued);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error("no message within " + timeoutMs + " ms"));
      }, timeoutMs);
      const waiter = (m: Msg) => {
        clearTimeout(timer);
        resolve(m);
      };
      this.waiters.push(waiter);
    });
  }

  /** Resolves true when nothing arrives within the time (used to prove silence). */
  async quiet(ms = 150): Promise<boolean> {
    if (this.queue.length) return false;
    try {
      await this.next(ms);
      return false;
    } catch {
      return true;
    }
  }

  close(): void {
    this.ws.close();
  }
}

/** Polls until the condition holds or the time is up; answers the last result. */
export async function until(condition: () => boolean, ms = 2000): Promise<boolean> {
  const end = Date.now() + ms;
  while (!condition() && Date.now() < end) await new Promise((r) => setTimeout(r, 10));
  return condition();
}

export function quietServer(o: DevServerOverrides = {}): Promise<DevServer> {
  return startDevServer({ signalPort: 0, httpPort: 0, log: null, ...o });
}

/** An agent with a session and a viewer that joined it, before approval. */
export async function agentAndViewer(server: DevServer, who = { name: "김지원", org: "헬프데스크" }, url?: string) {
  const agent = await TestClient.connect(server, { url });
  agent.send({ type: "hello", role: "agent" });
  const created = await agent.next();
  await agent.next(); // waiting
  const viewer = await TestClient.connect(server, { url });
  viewer.send({ type: "join", code: created.code, ...who });
  const pending = await viewer.next();
  const request = await agent.next();
  return { agent, viewer, code: created.code as string, created, pending, request };
}

export async function approvedPair(server: DevServer) {
  const p = await agentAndViewer(server);
  p.agent.send({ type: "approve" });
  const viewerApproved = await p.viewer.next();
  const agentApproved = await p.agent.next();
  return { ...p, viewerApproved, agentApproved };
}

/** One masked text frame as a client sends it (the mask key is zero, so the text goes as it is). */
export function textFrame(text: string): Buffer {
  const payload = Buffer.from(text);
  const n = payload.length;
  let head: Buffer;
  if (n < 126) head = Buffer.from([0x81, 0x80 | n]);
  else if (n < 65536) head = Buffer.from([0x81, 0x80 | 126, n >> 8, n & 255]);
  else {
    head = Buffer.from([0x81, 0x80 | 127, 0, 0, 0, 0, 0, 0, 0, 0]);
    head.writeUInt32BE(n, 6);
  }
  return Buffer.concat([head, Buffer.alloc(4), payload]);
}

/**
 * A WebSocket client on a bare socket that never reads what the server sends:
 * the misbehaving peer the server's limits are for.
 */
export class DeafClient {
  /** Settles when the server has closed or cut the connection. */
  readonly gone: Promise<void>;
  /** True once gone has settled. */
  isGone = false;

  private constructor(private readonly socket: Socket) {
    this.gone = new Promise((resolve) => socket.once("close", () => resolve()));
    void this.gone.then(() => { this.isGone = true; });
    socket.on("error", () => {});
  }

  static async connect(server: DevServer): Promise<DeafClient> {
    const socket = connect(server.signalPort, "127.0.0.1");
    const key = randomBytes(16).toString("base64");
    socket.write(
      `GET /ws HTTP/1.1\r\nHost: 127.0.0.1:${server.signalPort}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
        `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
    );
    await new Promise<void>((resolve, reject) => {
      let head = "";
      const onData = (chunk: Buffer) => {
        head += chunk.toString("latin1");
        if (!head.includes("\r\n\r\n")) return;
        socket.off("data", onData);
        socket.pause();
        if (head.startsWith("HTTP/1.1 101")) resolve();
        else reject(new Error(`no upgrade: ${head.split("\r\n")[0]}`));
      };
      socket.on("data", onData);
      socket.once("error", reject);
    });
    return new DeafClient(socket);
  }

  send(text: string): void {
    this.socket.write(textFrame(text));
  }

  /** Writes the frame over and over until the server cuts it, maxBytes are out or maxMs passed. */
  async flood(frame: Buffer, maxBytes: number, maxMs: number): Promise<{ bytes: number; gone: boolean }> {
    const chunk = Buffer.concat(Array(Math.max(1, Math.floor(65536 / frame.length))).fill(frame));
    const deadline = Date.now() + maxMs;
    let bytes = 0;
    while (!this.isGone && bytes < maxBytes && Date.now() < deadline) {
      bytes += chunk.length;
      if (!this.socket.write(chunk)) {
        const wait = new Promise((r) => setTimeout(r, Math.max(0, deadline - Date.now())));
        await Promise.race([new Promise((r) => this.socket.once("drain", r)), this.gone, wait]);
      }
    }
    if (!this.isGone) await Promise.race([this.gone, new Promise((r) => setTimeout(r, Math.max(0, deadline - Date.now())))]);
    return { bytes, gone: this.isGone };
  }

  destroy(): void {
    this.socket.destroy();
  }
}
