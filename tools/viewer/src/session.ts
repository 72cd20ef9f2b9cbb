// The supporter's side of a session: joins through the signaling server,
// answers the agent's offer and takes the four data channels it opens.
import { deliveryAnswer } from "./frame.js";

export type ViewerState = "idle" | "connecting" | "pending" | "approved" | "live" | "rejected" | "ended" | "error";
export const CHANNEL_LABELS = ["input", "chat", "tools", "frames"] as const;
export type ChannelLabel = (typeof CHANNEL_LABELS)[number];
export type ChannelState = RTCDataChannelState | "none";

export interface SessionEvents {
  state(state: ViewerState, status: string): void;
  frame(data: ArrayBuffer | string, arrivedAt: number): void;
  chat(data: unknown): void;
  channels(): void;
}

export interface SignalLogEntry {
  at: number;
  dir: "in" | "out";
  type: string;
  kind?: string;
}

type Json = Record<string, unknown>;

const SIGNAL_LOG_LIMIT = 200;

export class ViewerSession {
  state: ViewerState = "idle";
  status = "접속 코드를 입력하세요.";
  code = "";
  readonly signalLog: SignalLogEntry[] = [];
  readonly channelStates: Record<ChannelLabel, ChannelState> = { input: "none", chat: "none", tools: "none", frames: "none" };
  private ws: WebSocket | null = null;
  private inSession = false;
  private pc: RTCPeerConnection | null = null;
  private channels: Partial<Record<ChannelLabel, RTCDataChannel>> = {};
  private iceServers: RTCIceServer[] = [];
  private remoteCandidates: RTCIceCandidateInit[] = [];
  private signalChain: Promise<void> = Promise.resolve();
  /** Advanced by every teardown; signal work of an older peer is dropped. */
  private generation = 0;

  /** Frame messages received on the current "frames" channel. */
  framesReceived = 0;
  /** Delivery answers sent on the current "frames" channel. */
  answersSent = 0;

  /**
   * `answerFrames`: answer each frame message with a delivery answer (frame.ts), which lets the agent
   * pace its stream on what arrived rather than on what it sent.
   */
  constructor(
    private readonly signalUrl: string,
    private readonly events: SessionEvents,
    private readonly answerFrames = true,
  ) {}

  get peer(): RTCPeerConnection | null {
    return this.pc;
  }

  join(code: string, name: string, org: string): void {
    this.teardownPeer();
    this.code = code;
    this.setState("connecting", "시그널링 서버에 연결 중…");
    const msg = { type: "join", code, name, org };
    const ws = this.ws;
    if (ws && ws.readyState === WebSocket.OPEN && !this.inSession) {
      this.sendSignal(msg);
      return;
    }
    this.closeSocket();
    const fresh = new WebSocket(this.signalUrl);
    this.ws = fresh;
    fresh.onopen = () => this.sendSignal(msg);
    fresh.onmessage = (ev) => {
      if (this.ws !== fresh || typeof ev.data !== "string") return;
      let m: unknown;
      try {
        m = JSON.parse(ev.data);
      } catch {
        return;
      }
      if (typeof m === "object" && m !== null && !Array.isArray(m)) this.onServer(m as Json);
    };
    fresh.onclose = () => {
      if (this.ws !== fresh) return;
      this.ws = null;
      this.inSession = false;
      if (this.state === "live") this.status = "시그널링 연결이 끊어졌습니다. 화면 연결은 유지됩니다.";
      else if (["connecting", "pending", "approved"].includes(this.state)) {
        this.teardownPeer();
        this.setState("error", "시그널링 서버와 연결이 끊어졌습니다.");
      }
      this.events.state(this.state, this.status);
    };
  }

  /** Shows a problem found before anything was sent (a malformed code). */
  refuse(status: string): void {
    if (this.inSession) return;
    this.setState("error", status);
  }

  leave(): void {
    if (this.inSession) this.sendSignal({ type: "leave" });
    this.teardownPeer();
    this.closeSocket();
    this.setState("ended", "지원을 마쳤습니다.");
  }

  /** Sends on a data channel if it is open; answers whether it was sent. */
  send(label: ChannelLabel, text: string): boolean {
    const ch = this.channels[label];
    if (!ch || ch.readyState !== "open") return false;
    try {
      ch.send(text);
      return true;
    } catch {
      return false;
    }
  }

  private onServer(m: Json): void {
    this.log("in", m);
    switch (m.type) {
      case "pending":
        this.inSession = true;
        return this.setState("pending", "고객이 승인하기를 기다리는 중…");
      case "approved":
        this.iceServers = Array.isArray(m.iceServers) ? (m.iceServers as RTCIceServer[]) : [];
        return this.setState("approved", "승인되었습니다. 화면에 연결하는 중…");
      case "rejected":
        this.inSession = false;
        this.teardownPeer();
        return this.setState("rejected", "고객이 접속을 거절했습니다.");
      case "ended":
        this.inSession = false;
        this.teardownPeer();
        this.closeSocket();
        return this.setState("ended", "세션이 종료되었습니다.");
      case "error": {
        const text = typeof m.message === "string" ? m.message : "알 수 없는 오류";
        if (this.inSession) {
          this.status = `서버 오류: ${text}`;
          return this.events.state(this.state, this.status);
        }
        return this.setState("error", `서버 오류: ${text}`);
      }
      case "signal": {
        const payload = m.payload;
        if (typeof payload !== "object" || payload === null) return;
        const generation = this.generation;
        this.signalChain = this.signalChain
          .then(() => (generation === this.generation ? this.onSignal(payload as Json) : undefined))
          .catch((err: unknown) => {
            // A failure of a peer that was torn down meanwhile is no news.
            if (generation !== this.generation) return;
            this.status = `연결 설정 실패: ${err instanceof Error ? err.message : String(err)}`;
            this.events.state(this.state, this.status);
          });
      }
    }
  }

  private async onSignal(p: Json): Promise<void> {
    if (p.kind === "offer" && typeof p.sdp === "string") {
      // A second offer is the agent's ICE restart on the same connection.
      const pc = this.pc ?? this.createPeer();
      await pc.setRemoteDescription({ type: "offer", sdp: p.sdp });
      await pc.setLocalDescription(await pc.createAnswer());
      const sdp = pc.localDescription?.sdp ?? "";
      this.sendSignal({ type: "signal", payload: { kind: "answer", sdp } });
      const queued = this.remoteCandidates.splice(0);
      for (const c of queued) await pc.addIceCandidate(c).catch(() => undefined);
    } else if (p.kind === "ice" && typeof p.candidate === "string") {
      const c: RTCIceCandidateInit = {
        candidate: p.candidate,
        sdpMid: typeof p.sdpMid === "string" ? p.sdpMid : null,
        sdpMLineIndex: typeof p.sdpMLineIndex === "number" ? p.sdpMLineIndex : null,
      };
      if (this.pc && this.pc.remoteDescription) await this.pc.addIceCandidate(c).catch(() => undefined);
      else this.remoteCandidates.push(c);
    }
  }

  private createPeer(): RTCPeerConnection {
    const pc = new RTCPeerConnection({ iceServers: this.iceServers });
    this.pc = pc;
    pc.onicecandidate = (ev) => {
      if (this.pc !== pc || !ev.candidate || !ev.candidate.candidate) return;
      this.sendSignal({
        type: "signal",
        payload: { kind: "ice", candidate: ev.candidate.candidate, sdpMid: ev.candidate.sdpMid, sdpMLineIndex: ev.candidate.sdpMLineIndex },
      });
    };
    pc.onconnectionstatechange = () => {
      if (this.pc !== pc) return;
      if (pc.connectionState === "failed") {
        this.status = "연결에 실패했습니다. 고객 쪽에서 경로를 다시 찾는 중일 수 있습니다.";
        this.events.state(this.state, this.status);
      }
      this.events.channels();
    };
    pc.ondatachannel = (ev) => this.takeChannel(pc, ev.channel);
    return pc;
  }

  private takeChannel(pc: RTCPeerConnection, ch: RTCDataChannel): void {
    const label = CHANNEL_LABELS.find((l) => l === ch.label);
    if (!label || this.pc !== pc) {
      ch.close();
      return;
    }
    ch.binaryType = "arraybuffer";
    this.channels[label] = ch;
    const update = () => {
      this.channelStates[label] = ch.readyState;
      this.events.channels();
    };
    update();
    ch.onopen = () => {
      update();
      if (label === "frames" && this.state !== "live") this.setState("live", "원격 화면에 연결되었습니다.");
    };
    ch.onclose = () => {
      update();
      if (label === "frames" && this.state === "live") {
        this.teardownPeer();
        this.setState("ended", "고객이 연결을 닫았습니다.");
      }
    };
    if (label === "frames") this.framesReceived = this.answersSent = 0;
    ch.onmessage = (ev) => {
      if (label === "frames") {
        const at = Date.now();
        // Answered on arrival, before painting: the answer says the message was delivered.
        this.framesReceived++;
        if (this.answerFrames && ch.readyState === "open") {
          try {
            ch.send(deliveryAnswer(this.framesReceived));
            this.answersSent++;
          } catch {
            // A closing channel: the agent's relay stops waiting for answers on its own.
          }
        }
        this.events.frame(ev.data as ArrayBuffer | string, at);
      } else if (label === "chat") this.events.chat(ev.data);
    };
  }

  private teardownPeer(): void {
    for (const label of CHANNEL_LABELS) {
      const ch = this.channels[label];
      if (!ch) continue;
      ch.onopen = ch.onclose = ch.onmessage = null;
      ch.close();
      this.channelStates[label] = "closed";
    }
    this.channels = {};
    if (this.pc) {
      this.pc.onicecandidate = this.pc.onconnectionstatechange = this.pc.ondatachannel = null;
      this.pc.close();
      this.pc = null;
    }
    this.remoteCandidates = [];
    this.generation++;
    this.events.channels();
  }

  private closeSocket(): void {
    const ws = this.ws;
    this.ws = null;
    this.inSession = false;
    if (ws) {
      ws.onopen = ws.onmessage = ws.onclose = null;
      ws.close();
    }
  }

  private sendSignal(m: Json): void {
    if (!this.ws || this.ws.readyState !== WebSocket.OPEN) return;
    this.log("out", m);
    this.ws.send(JSON.stringify(m));
  }

  private log(dir: "in" | "out", m: Json): void {
    const kind = typeof m.payload === "object" && m.payload !== null ? (m.payload as Json).kind : undefined;
    this.signalLog.push({ at: Date.now(), dir, type: String(m.type), ...(typeof kind === "string" ? { kind } : {}) });
    if (this.signalLog.length > SIGNAL_LOG_LIMIT) this.signalLog.shift();
  }

  private setState(state: ViewerState, status: string): void {
    this.state = state;
    this.status = status;
    this.events.state(state, status);
  }
}
