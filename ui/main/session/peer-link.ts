// The agent's end of the WebRTC connection: it is always the offerer. Creates the peer, its four data
// channels and the offer, takes the supporter's answer and candidates, and restarts ICE once when the
// data path does not come up. The channels reach their handlers only once the customer has approved
// the join: until then nothing the supporter sends can act.
import type { DataChannelLike, IceCandidateInit, IceServerEntry, PeerLike } from "./env";
import { closeChannel } from "./env";
import type { Payload } from "./signaling-client";
import { TEXT } from "./texts";

export const ICE_WATCHDOG_MS = 15000;
/**
 * Supporter candidates kept while the answer is still to come. A browser gathers a few dozen at most;
 * the rest could only come from a server that wants the page's memory, so they are dropped.
 */
export const MAX_EARLY_CANDIDATES = 100;

/** Where the new peer's channels go, in creation order. */
export interface ChannelHandlers {
  input(ch: DataChannelLike): void;
  chat(ch: DataChannelLike): void;
  tools(ch: DataChannelLike): void;
  /** "frames" opened (the watchdog is already cancelled). */
  frames_open(ch: DataChannelLike): void;
}

export interface PeerHost {
  create_peer(config: { iceServers: IceServerEntry[] }): PeerLike;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: any): void;
  ice_servers(): IceServerEntry[];
  send_signal(payload: Payload): void;
  set_status(text: string): void;
  /** The peer is connected again after its ICE restart. */
  reconnected(): void;
  channels: ChannelHandlers;
}

interface IceCandidateLike {
  candidate: string;
  sdpMid?: string | null;
  sdpMLineIndex?: number | null;
}

export class PeerLink {
  private pc: PeerLike | null = null;
  private channels: DataChannelLike[] = [];
  private frames: DataChannelLike | null = null;
  private queued: IceCandidateInit[] = [];
  private applied = false;
  private restarted = false;
  private recovered = false;
  private timer: unknown = null;
  /** The customer approved: channels go to their handlers as soon as they exist. */
  private handing = false;
  /** Hand-overs of the current peer's channels still waiting for the approval. */
  private unhanded: Array<() => void> = [];

  constructor(private readonly host: PeerHost) {}

  get peer(): PeerLike | null {
    return this.pc;
  }
  get frames_channel(): DataChannelLike | null {
    return this.frames;
  }
  get remote_candidates(): readonly IceCandidateInit[] {
    return this.queued;
  }
  get answer_applied(): boolean {
    return this.applied;
  }
  get ice_restarted(): boolean {
    return this.restarted;
  }
  get watchdog(): unknown {
    return this.timer;
  }

  /** The current peer, created with its channels and first offer if there is none. */
  async ensure(): Promise<PeerLike> {
    if (this.pc) return this.pc;
    const pc = this.host.create_peer({ iceServers: this.host.ice_servers() });
    // Current at once, so a second call while the offer is being made returns this peer.
    this.pc = pc;
    const current = () => this.pc === pc;
    const { channels } = this.host;

    const input = this.create_channel(pc, "input");
    const chat = this.create_channel(pc, "chat");
    const tools = this.create_channel(pc, "tools");
    const frames = this.create_channel(pc, "frames");
    frames.binaryType = "arraybuffer";
    this.frames = frames;
    let frames_handed = false;
    const hand_frames = () => {
      if (frames_handed || this.frames !== frames || frames.readyState !== "open") return;
      frames_handed = true;
      channels.frames_open(frames);
    };
    this.unhanded.push(
      () => channels.input(input),
      () => channels.chat(chat),
      () => channels.tools(tools),
      hand_frames,
    );
    frames.addEventListener("open", () => {
      if (this.frames !== frames) return;
      this.cancel_watchdog();
      if (this.handing) hand_frames();
    });
    this.hand_channels();

    pc.addEventListener("icecandidate", (ev: { candidate?: IceCandidateLike | null }) => {
      const c = ev.candidate;
      // No candidate, or an empty line, marks the end of gathering; nothing is sent for it.
      if (!current() || !c || !c.candidate) return;
      this.host.send_signal({
        kind: "ice",
        candidate: c.candidate,
        sdpMid: c.sdpMid ?? null,
        sdpMLineIndex: c.sdpMLineIndex ?? null,
      });
    });
    pc.addEventListener("connectionstatechange", () => {
      if (!current()) return;
      if (pc.connectionState === "failed") void this.restart_ice();
      else if (pc.connectionState === "connected" && this.restarted && !this.recovered) {
        this.recovered = true;
        this.host.reconnected();
      }
    });

    try {
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      // A peer torn down meanwhile must not leak its offer into the next session's queue.
      if (current() && offer.sdp) this.host.send_signal({ kind: "offer", sdp: offer.sdp });
    } catch (e) {
      // A closed peer's offer fails too; that is no failure of the session now shown.
      if (current()) throw e;
    }
    return pc;
  }

  /** The customer approved the join: the channels, of this peer and of one made later, go to their handlers. */
  hand_over(): void {
    this.handing = true;
    this.hand_channels();
  }

  private hand_channels(): void {
    if (!this.handing) return;
    for (const hand of this.unhanded.splice(0)) hand();
  }

  private create_channel(pc: PeerLike, label: string): DataChannelLike {
    const ch = pc.createDataChannel(label);
    this.channels.push(ch);
    return ch;
  }

  async apply_remote_answer(sdp: string): Promise<void> {
    const pc = this.pc;
    if (!pc) return;
    await pc.setRemoteDescription({ type: "answer", sdp });
    if (this.pc !== pc) return;
    this.applied = true;
    const queued = this.queued;
    this.queued = [];
    for (const c of queued) {
      if (this.pc !== pc) return;
      try {
        await pc.addIceCandidate(c);
      } catch {
        // a candidate the stack refuses is skipped
      }
    }
  }

  async add_remote_candidate(candidate: IceCandidateInit): Promise<void> {
    const pc = this.pc;
    if (!pc) return;
    if (!this.applied || !pc.remoteDescription) {
      if (this.queued.length < MAX_EARLY_CANDIDATES) this.queued.push(candidate);
      return;
    }
    try {
      await pc.addIceCandidate(candidate);
    } catch {
      // ignored
    }
  }

  start_watchdog(): void {
    this.cancel_watchdog();
    this.timer = this.host.setTimeout(() => this.on_watchdog(), ICE_WATCHDOG_MS);
  }

  cancel_watchdog(): void {
    if (this.timer !== null) {
      this.host.clearTimeout(this.timer);
      this.timer = null;
    }
  }

  private on_watchdog(): void {
    this.timer = null;
    if (this.frames && this.frames.readyState === "open") return;
    const ice = this.pc?.iceConnectionState;
    if (ice === "connected" || ice === "completed") return;
    void this.restart_ice();
  }

  /** At most once per peer. */
  async restart_ice(): Promise<void> {
    const pc = this.pc;
    if (!pc || this.restarted) return;
    this.restarted = true;
    this.host.set_status(TEXT.ice_restarting);
    try {
      const offer = await pc.createOffer({ iceRestart: true });
      await pc.setLocalDescription(offer);
      if (this.pc === pc && offer.sdp) this.host.send_signal({ kind: "offer", sdp: offer.sdp });
    } catch {
      if (this.pc === pc) this.host.set_status(TEXT.ice_failed);
    }
  }

  /** Teardown: every channel of the peer, then the peer itself, closed and forgotten. */
  close(): void {
    this.cancel_watchdog();
    this.restarted = false;
    this.recovered = false;
    this.handing = false;
    this.unhanded = [];
    for (const ch of this.channels.splice(0)) closeChannel(ch);
    this.frames = null;
    const pc = this.pc;
    this.pc = null;
    if (pc) {
      try {
        pc.close();
      } catch {
        // already closed
      }
    }
    this.queued = [];
    this.applied = false;
  }
}
