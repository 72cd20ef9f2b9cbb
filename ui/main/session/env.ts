// What the session controller needs from its surroundings. Everything comes in through one object so
// tests can drive the controller with fakes; in the page the browser's own objects fit these shapes.
import type { Bridge } from "../../shared/types";

/** Listener methods are declared as methods so the DOM's overloads fit. */
export interface Listenable {
  addEventListener(type: string, listener: (ev: any) => void): void;
}

export interface SocketLike extends Listenable {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
}

export interface SocketCtor {
  new (url: string): SocketLike;
}

export interface DataChannelLike extends Listenable {
  readonly label: string;
  readonly readyState: string;
  readonly bufferedAmount: number;
  bufferedAmountLowThreshold: number;
  binaryType: string;
  send(data: any): void;
  close(): void;
}

export interface SessionDescriptionLike {
  type: string;
  sdp?: string;
}

export interface IceCandidateInit {
  candidate: string;
  sdpMid: string | null;
  sdpMLineIndex: number | null;
}

export interface PeerLike extends Listenable {
  readonly connectionState: string;
  readonly iceConnectionState: string;
  readonly remoteDescription: unknown;
  createDataChannel(label: string): DataChannelLike;
  createOffer(options?: { iceRestart?: boolean }): Promise<SessionDescriptionLike>;
  setLocalDescription(description: any): Promise<void>;
  setRemoteDescription(description: any): Promise<void>;
  addIceCandidate(candidate: any): Promise<void>;
  /** The transport's statistics; the frame relay reads the wire's progress from them. */
  getStats?(): Promise<{ forEach(fn: (report: any) => void): void }>;
  close(): void;
}

/** An ICE server entry in the standard form; passed through exactly as the server sent it. */
export interface IceServerEntry {
  urls: string | string[];
  username?: string;
  credential?: string;
}

export interface PeerCtor {
  new (config: { iceServers: IceServerEntry[] }): PeerLike;
}

/** The body is read as a stream, so that a bound can stop the reading. */
export interface ByteReader {
  read(): Promise<{ done: boolean; value?: Uint8Array }>;
  cancel(): Promise<void>;
}

export interface ResponseLike {
  readonly ok: boolean;
  readonly body: { getReader(): ByteReader } | null;
}

export interface FetchInit {
  cache: "no-store";
  signal: AbortSignal;
}

export interface SessionEnv {
  bridge: Bridge;
  WebSocket: SocketCtor;
  RTCPeerConnection: PeerCtor;
  fetch(url: string, init: FetchInit): Promise<ResponseLike>;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: any): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: any): void;
  random(): number;
}

/** Display text of a failure: commands reject with plain text, the web stack with Error objects. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && "message" in e) return String((e as { message: unknown }).message);
  return String(e);
}

/** Closes a data channel that may already be gone. */
export function closeChannel(ch: DataChannelLike | null): void {
  if (!ch) return;
  try {
    ch.close();
  } catch {
    // already closed
  }
}

/** A data-channel message read as JSON text; binary or unparsable messages give undefined (dropped). */
export function parseTextMessage(data: unknown): unknown {
  if (typeof data !== "string") return undefined;
  try {
    return JSON.parse(data);
  } catch {
    return undefined;
  }
}
