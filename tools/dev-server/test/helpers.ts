import { WebSocket } from "ws";
import { startDevServer, type DevServer } from "../src/devserver.js";
import type { DevServerOptions } from "../src/options.js";

export type Msg = Record<string, any>;

/** A signaling client that queues what it receives, for step-by-step tests. */
export class TestClient {
  readonly ws: WebSocket;
  private readonly queue: Msg[] = [];
  private waiters: ((m: Msg) => void)[] = [];
  closed: Promise<{ code: number; reason: string }>;

  private constructor(url: string) {
    this.ws = new WebSocket(url);
    this.ws.on("message", (data) => {
      const m = JSON.parse(data.toString());
      const w = this.waiters.shift();
      if (w) w(m);
      else this.queue.push(m);
    });
    this.closed = new Promise((resolve) => this.ws.on("close", (code, reason) => resolve({ code, reason: reason.toString() })));
  }

  static async connect(server: DevServer): Promise<TestClient> {
    const c = new TestClient(server.signalUrl);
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

export function quietServer(o: Partial<DevServerOptions> = {}): Promise<DevServer> {
  return startDevServer({ signalPort: 0, httpPort: 0, log: null, ...o });
}

/** An agent with a session and a viewer that joined it, before approval. */
export async function agentAndViewer(server: DevServer, who = { name: "김지원", org: "헬프데스크" }) {
  const agent = await TestClient.connect(server);
  agent.send({ type: "hello", role: "agent" });
  const created = await agent.next();
  await agent.next(); // waiting
  const viewer = await TestClient.connect(server);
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
