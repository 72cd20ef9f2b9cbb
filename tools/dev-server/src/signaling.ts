// The signaling rendezvous: agents open sessions and get an access code,
// viewers join with that code, the agent approves or rejects, and once
// approved the two sides exchange offer/answer/ICE payloads through here.
import { randomInt } from "node:crypto";
import type { RawData, WebSocket } from "ws";
import { AddressBudgets, DEFAULT_LIMITS, TokenBucket, type Limits } from "./limits.js";

export const MAX_MESSAGE_BYTES = 256 * 1024;
export const MAX_WRONG_CODES = 5;
const WHO_LIMIT = 64;
const TICKET_LIMIT = 4096;
const LOG_LIMIT = 200;
const CODE_SPACE = 100_000_000;
// A client closed for a fault gets this long to finish the close handshake.
const CLOSE_GRACE_MS = 1000;

export type IceServer = Record<string, unknown>;
type Json = Record<string, unknown>;

export interface Who {
  org: string;
  name: string;
}

export interface LogEntry {
  at: number;
  from: "agent" | "viewer" | "server";
  to?: "agent" | "viewer";
  type: string;
  kind?: string;
  note?: string;
}

interface Client {
  id: number;
  ws: WebSocket;
  address: string;
  role: "none" | "agent" | "viewer";
  session: Session | null;
  wrongCodes: number;
  messageBudget: TokenBucket;
  byteBudget: TokenBucket;
  /** Set once the server is closing it: nothing it sends is handled any more. */
  closing: boolean;
}

interface Session {
  code: string;
  ticket: string | null;
  agent: Client;
  viewer: Client | null;
  viewerState: "pending" | "approved" | null;
  who: Who | null;
  createdAt: number;
  joins: number;
  log: LogEntry[];
}

export interface SessionInfo {
  code: string;
  ticket: string | null;
  createdAt: number;
  viewer: null | { state: "pending" | "approved"; who: Who | null };
  joins: number;
  log: LogEntry[];
}

export interface HubOptions {
  iceServers: IceServer[];
  limits?: Limits;
  log?: (line: string) => void;
}

export class SignalingHub {
  private readonly sessions = new Map<string, Session>();
  private readonly clients = new Set<Client>();
  private nextClientId = 1;
  private readonly limits: Limits;
  private readonly guesses: AddressBudgets;

  constructor(private readonly options: HubOptions) {
    this.limits = options.limits ?? DEFAULT_LIMITS;
    this.guesses = new AddressBudgets(this.limits.wrongCodesPerAddress, this.limits.wrongCodeRefillMs);
  }

  /** Takes over one freshly accepted WebSocket connection from a remote address. */
  accept(ws: WebSocket, address = "unknown"): void {
    const l = this.limits;
    const client: Client = {
      id: this.nextClientId++, ws, address, role: "none", session: null, wrongCodes: 0,
      messageBudget: new TokenBucket(l.messageBurst, l.messagesPerSecond),
      byteBudget: new TokenBucket(l.byteBurst, l.bytesPerSecond),
      closing: false,
    };
    this.clients.add(client);
    ws.on("message", (data, isBinary) => {
      if (client.closing) return;
      if (!client.messageBudget.take(1) || !client.byteBudget.take(rawLength(data))) {
        this.say(`client ${client.id} (${client.address}): over its message rate; closed`);
        return this.shut(client, "too many messages; connection closed");
      }
      try {
        this.onMessage(client, data, isBinary);
      } catch (err) {
        // A handler bug must cost one connection's message, never the server.
        this.say(`internal error on client ${client.id}: ${(err as Error).stack ?? err}`);
        this.sendError(client, "internal server error");
      }
    });
    // ws reports oversized frames and protocol faults here and then closes.
    ws.on("error", (err) => this.say(`client ${client.id}: ${err.message}`));
    ws.on("close", () => this.onClose(client));
  }

  listSessions(): SessionInfo[] {
    return [...this.sessions.values()].map((s) => ({
      code: s.code,
      ticket: s.ticket,
      createdAt: s.createdAt,
      viewer: s.viewer && s.viewerState ? { state: s.viewerState, who: s.who } : null,
      joins: s.joins,
      log: s.log.slice(),
    }));
  }

  hasSession(code: string): boolean {
    return this.sessions.has(code);
  }

  /** Test hook: the server ends the session for both sides. */
  endSession(code: string): boolean {
    const s = this.sessions.get(code);
    if (!s) return false;
    this.record(s, { from: "server", to: "agent", type: "ended", note: "ended by test hook" });
    this.send(s.agent, { type: "ended" });
    if (s.viewer) this.send(s.viewer, { type: "ended" });
    this.closeSession(s);
    return true;
  }

  /** Test hook: sends {"type":"error"} to the session's agent (or viewer). */
  sendErrorTo(code: string, message: string, target: "agent" | "viewer" = "agent"): boolean {
    return this.sendRaw(code, { type: "error", message }, target);
  }

  /** Test hook: sends any message object to one side of a session. */
  sendRaw(code: string, message: Json, target: "agent" | "viewer" = "agent"): boolean {
    const s = this.sessions.get(code);
    const client = s ? (target === "agent" ? s.agent : s.viewer) : null;
    if (!s || !client) return false;
    this.record(s, { from: "server", to: target, type: String(message.type), note: "sent by test hook" });
    this.send(client, message);
    return true;
  }

  /** Test hook: cuts a side's TCP connection without a close handshake. */
  dropConnection(code: string, target: "agent" | "viewer" = "agent"): boolean {
    const s = this.sessions.get(code);
    const client = s ? (target === "agent" ? s.agent : s.viewer) : null;
    if (!s || !client) return false;
    this.record(s, { from: "server", to: target, type: "drop", note: "connection dropped by test hook" });
    client.ws.terminate();
    return true;
  }

  closeAll(): void {
    for (const c of this.clients) c.ws.terminate();
  }

  /** Live connections, for tests that check an offender is gone. */
  clientCount(): number {
    return this.clients.size;
  }

  /**
   * Closes a client for a fault with 1008: it stops being read (so a flood
   * stops costing memory) and is cut if it does not finish the handshake.
   */
  private shut(client: Client, message: string): void {
    this.sendError(client, message);
    client.closing = true;
    client.ws.close(1008, message.slice(0, 100));
    client.ws.pause();
    setTimeout(() => client.ws.terminate(), CLOSE_GRACE_MS).unref();
  }

  private onMessage(client: Client, data: RawData, isBinary: boolean): void {
    if (isBinary) return this.sendError(client, "binary messages are not accepted");
    let msg: unknown;
    try {
      msg = JSON.parse(rawToString(data));
    } catch {
      return this.sendError(client, "message is not valid JSON");
    }
    if (!isObject(msg) || typeof msg.type !== "string") {
      return this.sendError(client, 'message must be a JSON object with a text "type"');
    }
    const type = msg.type;
    if (client.role === "agent" && client.session) {
      switch (type) {
        case "approve": return this.agentApprove(client.session);
        case "reject": return this.agentReject(client.session);
        case "signal": return this.agentSignal(client, client.session, msg);
        case "leave": return this.agentLeave(client, client.session);
        case "hello": return this.sendError(client, "this connection already has a session");
      }
    } else if (client.role === "viewer") {
      switch (type) {
        case "join": return this.viewerJoin(client, msg);
        case "signal": return this.viewerSignal(client, msg);
        case "leave": return this.viewerLeave(client);
      }
    } else {
      switch (type) {
        case "hello": return this.agentHello(client, msg);
        case "join": return this.viewerJoin(client, msg);
      }
    }
    this.sendError(client, `unknown or unexpected message type "${type.slice(0, 40)}"`);
  }

  private agentHello(client: Client, msg: Json): void {
    if (msg.role !== "agent") return this.sendError(client, 'hello needs "role": "agent" (viewers send join)');
    let ticket: string | null = null;
    if (msg.ticket !== undefined) {
      if (typeof msg.ticket !== "string" || msg.ticket.length > TICKET_LIMIT) {
        return this.sendError(client, "ticket must be text of at most 4096 characters");
      }
      ticket = msg.ticket;
    }
    const code = this.freshCode();
    const session: Session = {
      code, ticket, agent: client, viewer: null, viewerState: null, who: null,
      createdAt: Date.now(), joins: 0, log: [],
    };
    this.sessions.set(code, session);
    client.role = "agent";
    client.session = session;
    this.record(session, { from: "agent", type: "hello", note: ticket === null ? undefined : "with ticket" });
    this.say(`session ${code} created${ticket === null ? "" : " from a join ticket"}`);
    this.sendTo(session, "agent", { type: "created", code, iceServers: this.options.iceServers });
    this.sendTo(session, "agent", { type: "waiting" });
  }

  private viewerJoin(client: Client, msg: Json): void {
    if (client.session) return this.sendError(client, "already joined a session; send leave first");
    client.role = "viewer";
    // An address out of wrong guesses gets no answer about any code, or guessing would go on.
    if (!this.guesses.hasLeft(client.address)) {
      this.say(`client ${client.id} (${client.address}): address out of wrong codes; closed`);
      return this.shut(client, "too many wrong codes from this address; try again later");
    }
    const code = msg.code;
    const session = typeof code === "string" && /^\d{8}$/.test(code) ? this.sessions.get(code) : undefined;
    if (!session) {
      client.wrongCodes++;
      this.guesses.spend(client.address);
      if (client.wrongCodes >= MAX_WRONG_CODES) return this.shut(client, "too many wrong codes; connection closed");
      return this.sendError(client, "no session has this code");
    }
    if (session.viewer) return this.sendError(client, "this session already has a supporter");
    const who = cleanWho(msg);
    session.viewer = client;
    session.viewerState = "pending";
    session.who = who;
    session.joins++;
    client.session = session;
    this.record(session, { from: "viewer", type: "join" });
    this.sendTo(session, "viewer", { type: "pending", code: session.code });
    this.sendTo(session, "agent", who ? { type: "join_request", who } : { type: "join_request" });
  }

  private agentApprove(s: Session): void {
    this.record(s, { from: "agent", type: "approve" });
    if (!s.viewer || s.viewerState !== "pending") return this.note(s, "approve without a pending supporter dropped");
    s.viewerState = "approved";
    this.sendTo(s, "viewer", { type: "approved", iceServers: this.options.iceServers });
    this.sendTo(s, "agent", { type: "approved" });
  }

  private agentReject(s: Session): void {
    this.record(s, { from: "agent", type: "reject" });
    const viewer = s.viewer;
    if (!viewer) return this.note(s, "reject without a supporter dropped");
    this.sendTo(s, "viewer", { type: "rejected" });
    this.detachViewer(s);
  }

  private agentSignal(client: Client, s: Session, msg: Json): void {
    const payload = cleanPayload(msg.payload, "offer");
    if (!payload) return this.sendError(client, 'signal payload must be {"kind":"offer","sdp"} or an "ice" candidate');
    this.record(s, { from: "agent", type: "signal", kind: String(payload.kind) });
    if (!s.viewer || s.viewerState !== "approved") return this.note(s, "signal before approval dropped");
    this.sendTo(s, "viewer", { type: "signal", payload });
  }

  private agentLeave(client: Client, s: Session): void {
    this.record(s, { from: "agent", type: "leave" });
    if (s.viewer) this.sendTo(s, "viewer", { type: "ended" });
    this.closeSession(s);
    client.role = "none";
  }

  private viewerSignal(client: Client, msg: Json): void {
    const s = client.session;
    if (!s || s.viewerState !== "approved") return this.sendError(client, "signal before the agent approved");
    const payload = cleanPayload(msg.payload, "answer");
    if (!payload) return this.sendError(client, 'signal payload must be {"kind":"answer","sdp"} or an "ice" candidate');
    this.record(s, { from: "viewer", type: "signal", kind: String(payload.kind) });
    this.sendTo(s, "agent", { type: "signal", payload });
  }

  private viewerLeave(client: Client): void {
    const s = client.session;
    if (!s) return; // leaving twice is harmless
    this.record(s, { from: "viewer", type: "leave" });
    this.sendTo(s, "agent", { type: "peer_left" });
    this.detachViewer(s);
  }

  private onClose(client: Client): void {
    this.clients.delete(client);
    const s = client.session;
    if (!s) return;
    if (client.role === "agent" && s.agent === client) {
      this.record(s, { from: "agent", type: "disconnect" });
      if (s.viewer) this.sendTo(s, "viewer", { type: "ended" });
      this.closeSession(s);
      this.say(`session ${s.code} closed: agent disconnected`);
    } else if (s.viewer === client) {
      this.record(s, { from: "viewer", type: "disconnect" });
      this.sendTo(s, "agent", { type: "peer_left" });
      this.detachViewer(s);
    }
  }

  private detachViewer(s: Session): void {
    if (s.viewer) s.viewer.session = null;
    s.viewer = null;
    s.viewerState = null;
    s.who = null;
  }

  private closeSession(s: Session): void {
    this.detachViewer(s);
    s.agent.session = null;
    s.agent.role = "none";
    this.sessions.delete(s.code);
  }

  private freshCode(): string {
    // Live sessions are few, so a retry is rare; the bound only guards a full table.
    for (let i = 0; i < 1000; i++) {
      const code = String(randomInt(0, CODE_SPACE)).padStart(8, "0");
      if (!this.sessions.has(code)) return code;
    }
    throw new Error("no free access code");
  }

  private sendTo(s: Session, target: "agent" | "viewer", msg: Json): void {
    const client = target === "agent" ? s.agent : s.viewer;
    if (!client) return;
    this.record(s, { from: "server", to: target, type: String(msg.type) });
    this.send(client, msg);
  }

  private sendError(client: Client, message: string): void {
    if (client.session) this.record(client.session, { from: "server", to: client.role === "agent" ? "agent" : "viewer", type: "error", note: message });
    this.send(client, { type: "error", message });
  }

  private send(client: Client, msg: Json): void {
    if (client.ws.readyState !== client.ws.OPEN) return;
    client.ws.send(JSON.stringify(msg));
    if (client.ws.bufferedAmount > this.limits.sendBufferBytes && !client.closing) {
      // It does not read what it is sent; holding more for it would grow without bound.
      this.say(`client ${client.id} (${client.address}): ${client.ws.bufferedAmount} bytes unread; cut`);
      client.closing = true;
      client.ws.terminate();
    }
  }

  private note(s: Session, note: string): void {
    this.record(s, { from: "server", type: "dropped", note });
  }

  private record(s: Session, entry: Omit<LogEntry, "at">): void {
    s.log.push({ at: Date.now(), ...entry });
    if (s.log.length > LOG_LIMIT) s.log.splice(0, s.log.length - LOG_LIMIT);
  }

  private say(line: string): void {
    this.options.log?.(line);
  }
}

function rawLength(data: RawData): number {
  if (Array.isArray(data)) return data.reduce((n, b) => n + b.length, 0);
  return data instanceof ArrayBuffer ? data.byteLength : data.length;
}

function rawToString(data: RawData): string {
  if (Array.isArray(data)) return Buffer.concat(data).toString("utf8");
  if (data instanceof ArrayBuffer) return Buffer.from(data).toString("utf8");
  return data.toString("utf8");
}

function isObject(v: unknown): v is Json {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function cleanText(v: unknown): string {
  if (typeof v !== "string") return "";
  // Control characters would garble the agent's status line; bidirectional controls and the other
  // format characters would reorder or hide what the customer reads before approving.
  const text = v.replace(/[\u0000-\u001f\u007f]/g, " ").replace(/\p{Cf}/gu, "").trim();
  return cutUtf16(text, WHO_LIMIT);
}

/** The first `limit` UTF-16 units of the text, without half of a surrogate pair at the end. */
function cutUtf16(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit);
}

function cleanWho(msg: Json): Who | null {
  const org = cleanText(msg.org);
  const name = cleanText(msg.name);
  return org || name ? { org, name } : null;
}

/**
 * Rebuilds a signal payload from its known members only, so whatever else a
 * client puts in it never reaches the other side.
 */
export function cleanPayload(v: unknown, descriptionKind: "offer" | "answer"): Json | null {
  if (!isObject(v)) return null;
  if (v.kind === descriptionKind) {
    return typeof v.sdp === "string" ? { kind: descriptionKind, sdp: v.sdp } : null;
  }
  if (v.kind === "ice") {
    const mid = v.sdpMid ?? null;
    const index = v.sdpMLineIndex ?? null;
    if (typeof v.candidate !== "string") return null;
    if (mid !== null && typeof mid !== "string") return null;
    if (index !== null && !(Number.isInteger(index) && (index as number) >= 0)) return null;
    return { kind: "ice", candidate: v.candidate, sdpMid: mid, sdpMLineIndex: index };
  }
  return null;
}
