// Test doubles for the session controller's surroundings: a manual clock, the socket, the peer
// connection and its channels. Each records what it was asked to do. The page bridge is the pages' one
// fake (shared/fake.ts).
import { FakeBridge } from "../../../shared/fake";
import type { FetchInit, IceCandidateInit, ResponseLike, SessionEnv } from "../env";
import { SessionController } from "../controller";

/** Lets every pending promise chain run (several macrotask turns). */
export async function flush(turns = 4): Promise<void> {
  for (let i = 0; i < turns; i++) {
    await new Promise<void>((resolve) => {
      const g = globalThis as { setImmediate?: (fn: () => void) => void };
      if (g.setImmediate) g.setImmediate(resolve);
      else globalThis.setTimeout(resolve, 0);
    });
  }
}

export function last<T>(list: readonly T[]): T | undefined {
  return list[list.length - 1];
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = void>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (r: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

type Listener = (ev: any) => void;

class Emitter {
  private readonly listeners = new Map<string, Listener[]>();
  addEventListener(type: string, fn: Listener): void {
    const list = this.listeners.get(type) ?? [];
    list.push(fn);
    this.listeners.set(type, list);
  }
  protected emit(type: string, ev: unknown = {}): void {
    for (const fn of this.listeners.get(type) ?? []) fn(ev);
  }
}

// ---- clock ----

interface Timer {
  at: number;
  seq: number;
  fn: () => void;
  every: number | null;
}

export class FakeClock {
  t = 1_700_000_000_000;
  private seq = 0;
  private readonly timers = new Map<number, Timer>();

  now = (): number => this.t;

  setTimeout = (fn: () => void, ms: number): number => this.add(fn, ms, null);
  setInterval = (fn: () => void, ms: number): number => this.add(fn, ms, ms);
  clearTimeout = (id: unknown): void => {
    this.timers.delete(id as number);
  };
  clearInterval = (id: unknown): void => {
    this.timers.delete(id as number);
  };

  private add(fn: () => void, ms: number, every: number | null): number {
    const id = ++this.seq;
    this.timers.set(id, { at: this.t + Math.max(0, ms), seq: id, fn, every });
    return id;
  }

  get pending(): number {
    return this.timers.size;
  }

  /** Moves time forward, running each due timer in time order, letting promises settle between. */
  async advance(ms: number): Promise<void> {
    const end = this.t + ms;
    for (;;) {
      await flush();
      let next: [number, Timer] | null = null;
      for (const entry of this.timers) {
        const [, tm] = entry;
        if (tm.at > end) continue;
        if (!next || tm.at < next[1].at || (tm.at === next[1].at && tm.seq < next[1].seq)) next = entry;
      }
      if (!next) break;
      const [id, tm] = next;
      this.t = tm.at;
      if (tm.every !== null) tm.at += tm.every;
      else this.timers.delete(id);
      tm.fn();
    }
    this.t = end;
    await flush();
  }
}

// ---- WebSocket ----

export class FakeWebSocket extends Emitter {
  readyState = 0;
  readonly sent: string[] = [];
  closed = false;

  constructor(readonly url: string) {
    super();
  }

  send(data: string): void {
    if (this.readyState !== 1) throw new Error("socket not open");
    this.sent.push(data);
  }

  close(): void {
    this.closed = true;
    this.readyState = 2;
  }

  /** Messages sent, parsed. */
  get messages(): Record<string, unknown>[] {
    return this.sent.map((s) => JSON.parse(s));
  }

  get types(): string[] {
    return this.messages.map((m) => String(m.type));
  }

  server_open(): void {
    this.readyState = 1;
    this.emit("open");
  }

  server_send(message: unknown): void {
    this.emit("message", { data: typeof message === "string" ? message : JSON.stringify(message) });
  }

  server_error(): void {
    this.emit("error");
  }

  server_close(): void {
    this.readyState = 3;
    this.emit("close", { code: 1006 });
  }
}

// ---- WebRTC ----

export class FakeDataChannel extends Emitter {
  readyState = "connecting";
  bufferedAmount = 0;
  bufferedAmountLowThreshold = 0;
  binaryType = "blob";
  readonly sent: unknown[] = [];
  closed = false;
  /** Called after each send, e.g. to set the buffered amount the send left. */
  after_send: ((data: unknown) => void) | null = null;

  constructor(readonly label: string) {
    super();
  }

  send(data: unknown): void {
    if (this.readyState !== "open") throw new Error("channel not open");
    this.sent.push(data);
    this.after_send?.(data);
  }

  close(): void {
    this.closed = true;
    this.readyState = "closed";
  }

  remote_open(): void {
    this.readyState = "open";
    this.emit("open");
  }

  remote_close(): void {
    this.readyState = "closed";
    this.emit("close");
  }

  remote_send(data: unknown): void {
    this.emit("message", { data: typeof data === "string" || data instanceof ArrayBuffer ? data : JSON.stringify(data) });
  }

  buffer_low(): void {
    this.emit("bufferedamountlow");
  }
}

export class FakeRTCPeerConnection extends Emitter {
  connectionState = "new";
  iceConnectionState = "new";
  remoteDescription: unknown = null;
  localDescription: unknown = null;
  readonly channels: FakeDataChannel[] = [];
  readonly offers: Array<{ iceRestart?: boolean } | undefined> = [];
  readonly added: IceCandidateInit[] = [];
  readonly log: string[] = [];
  closed = false;
  private offer_count = 0;

  // Scripting.
  offer_gate: Promise<void> | null = null;
  remote_gate: Promise<void> | null = null;
  fail_offer: string | null = null;
  fail_restart_offer: string | null = null;
  fail_remote: string | null = null;
  fail_channel: string | null = null;
  reject_candidate: (c: IceCandidateInit) => boolean = () => false;

  constructor(readonly config: { iceServers: unknown[] }) {
    super();
  }

  createDataChannel(label: string): FakeDataChannel {
    if (this.fail_channel === label) throw new Error(`cannot create ${label}`);
    const ch = new FakeDataChannel(label);
    this.channels.push(ch);
    this.log.push(`channel:${label}`);
    return ch;
  }

  async createOffer(options?: { iceRestart?: boolean }) {
    this.log.push(options?.iceRestart ? "createOffer:restart" : "createOffer");
    this.offers.push(options);
    if (this.offer_gate) await this.offer_gate;
    if (options?.iceRestart && this.fail_restart_offer) throw new Error(this.fail_restart_offer);
    if (!options?.iceRestart && this.fail_offer) throw new Error(this.fail_offer);
    this.offer_count++;
    return { type: "offer", sdp: `${options?.iceRestart ? "restart" : "offer"}-sdp-${this.offer_count}` };
  }

  async setLocalDescription(d: unknown): Promise<void> {
    this.log.push("setLocalDescription");
    this.localDescription = d;
  }

  async setRemoteDescription(d: unknown): Promise<void> {
    this.log.push("setRemoteDescription");
    if (this.remote_gate) await this.remote_gate;
    if (this.fail_remote) throw new Error(this.fail_remote);
    this.remoteDescription = d;
    this.log.push("remoteDescriptionSet");
  }

  async addIceCandidate(c: IceCandidateInit): Promise<void> {
    this.log.push(`addIceCandidate:${c.candidate}`);
    if (this.reject_candidate(c)) throw new Error("bad candidate");
    this.added.push(c);
  }

  close(): void {
    this.closed = true;
    this.log.push("close");
  }

  channel(label: string): FakeDataChannel {
    const ch = this.channels.find((c) => c.label === label);
    if (!ch) throw new Error(`no channel ${label}`);
    return ch;
  }

  local_candidate(candidate: string | null, sdpMid: string | null = "0", sdpMLineIndex: number | null = 0): void {
    this.emit("icecandidate", { candidate: candidate === null ? null : { candidate, sdpMid, sdpMLineIndex } });
  }

  set_connection_state(s: string): void {
    this.connectionState = s;
    this.emit("connectionstatechange");
  }
}

// ---- HTTP ----

/** A body as the network gives it: a stream of byte chunks. */
export function bodyOf(chunks: Array<Uint8Array | string>): ReadableStream<Uint8Array> {
  const enc = new TextEncoder();
  const list = chunks.map((c) => (typeof c === "string" ? enc.encode(c) : c));
  return new ReadableStream<Uint8Array>({
    pull(controller) {
      const next = list.shift();
      if (next === undefined) controller.close();
      else controller.enqueue(next);
    },
  });
}

export function jsonResponse(body: unknown, ok = true): ResponseLike {
  return { ok, body: bodyOf([JSON.stringify(body)]) };
}

export function textResponse(text: string, ok = true): ResponseLike {
  return { ok, body: bodyOf([text]) };
}

// ---- the whole set ----

export interface Harness {
  c: SessionController;
  clock: FakeClock;
  bridge: FakeBridge;
  sockets: FakeWebSocket[];
  peers: FakeRTCPeerConnection[];
  env: SessionEnv;
  fetches: Array<{ url: string; init: unknown }>;
  respond: (url: string, init: FetchInit) => Promise<ResponseLike>;
  socket(): FakeWebSocket;
  peer(): FakeRTCPeerConnection;
}

export function makeHarness(setup?: (h: Harness) => void): Harness {
  const clock = new FakeClock();
  const bridge = new FakeBridge({ version: "1.2.3", config: { platform: "macos" } });
  const sockets: FakeWebSocket[] = [];
  const peers: FakeRTCPeerConnection[] = [];
  const fetches: Array<{ url: string; init: unknown }> = [];
  class WS extends FakeWebSocket {
    constructor(url: string) {
      super(url);
      sockets.push(this);
    }
  }
  class PC extends FakeRTCPeerConnection {
    constructor(config: { iceServers: unknown[] }) {
      super(config);
      peers.push(this);
    }
  }
  let rnd = 0;
  const h = {
    clock,
    bridge,
    sockets,
    peers,
    fetches,
    respond: () => Promise.resolve(jsonResponse({}, false)),
    socket: () => {
      const s = sockets[sockets.length - 1];
      if (!s) throw new Error("no socket");
      return s;
    },
    peer: () => {
      const p = peers[peers.length - 1];
      if (!p) throw new Error("no peer");
      return p;
    },
  } as unknown as Harness;
  h.env = {
    bridge,
    WebSocket: WS,
    RTCPeerConnection: PC,
    fetch: (url, init) => {
      fetches.push({ url, init });
      return h.respond(url, init);
    },
    now: clock.now,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    setInterval: clock.setInterval,
    clearInterval: clock.clearInterval,
    random: () => {
      rnd = (rnd + 0.137) % 1;
      return rnd;
    },
  };
  setup?.(h);
  h.c = new SessionController(h.env);
  return h;
}
