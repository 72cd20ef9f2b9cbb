// The main window's session logic: signaling, the peer link and its data channels, the update check
// and the window's start-up calls. Everything runs on the page's one event loop; nothing is locked.
//
//   const session = new SessionController(createSessionEnv());   // main/env.ts
//   session.start();            // once, when the window's content is created
//   ...
//   session.dispose();          // when it goes away: leaves the session
import { effect, signal, type Signal } from "@preact/signals";
import type { AppConfig, Channel } from "../../shared/types";
import { ChatChannel } from "./chat-channel";
import type { DataChannelLike, IceCandidateInit, IceServerEntry, PeerLike, SessionEnv, SocketLike } from "./env";
import { close_channel, error_text } from "./env";
import { FrameRelay } from "./frame-relay";
import { InputRelay } from "./input-relay";
import { OverlayRelay } from "./overlay-relay";
import { SerialQueue } from "./serial-queue";
import type { ChatMessage, InstallState, MonitorInfo, Permissions, SessionState, SessionView, UpdateInfo } from "./types";
import { BLOCKED_STATUS, check_update } from "./update";

export type { SessionEnv } from "./env";

export const NO_CODE = "--------";
export const ICE_WATCHDOG_MS = 15000;
export const CLOCK_TICK_MS = 1000;

export const FALLBACK_MONITORS: MonitorInfo[] = [
  { id: 0, name: "기본 모니터", left: 0, top: 0, width: 1920, height: 1080, is_primary: true },
];

const SOCKET_OPEN = 1;

export const TEXT = {
  initial: "지원 받기를 누르면 접속 코드가 발급됩니다.",
  connecting: "시그널링 서버에 연결 중…",
  created: "접속 코드를 지원자에게 알려주세요. 연결을 기다리는 중…",
  join_request_who: (org: string, name: string) =>
    `${org} ${name} 님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요.`,
  join_request: "지원자가 접속을 요청했습니다. 승인하면 바로 화면이 공유됩니다.",
  live: "원격 지원이 진행 중입니다. 언제든지 즉시 종료할 수 있습니다.",
  approving: "화면 공유를 시작하는 중입니다…",
  capture_failed: (e: string) => `화면 캡처를 시작하지 못했습니다: ${e}`,
  share_failed: "화면 공유를 시작하지 못했습니다.",
  prepare_failed: (e: string) => `연결 준비에 실패했습니다: ${e}`,
  early_signal: "연결 준비가 끝나기 전에 응답이 도착했습니다. 다시 시도해 주세요.",
  peer_left: "지원자 연결이 끊어졌습니다. 같은 코드로 다시 접속을 기다립니다.",
  ended: "세션이 종료되었습니다. 지원 받기를 다시 눌러 새 코드를 받아 주세요.",
  rejected: "접속을 거절했습니다. 다시 대기 중입니다.",
  end_pressed: "지원을 종료했습니다.",
  bad_message: (e: string) => `서버 메시지를 처리하지 못했습니다: ${e}`,
  socket_failed: (url: string) => `시그널링 연결 실패: ${url}`,
  connection_lost:
    "서버와 연결이 끊어져 접속 코드가 폐기되었습니다. 지원 받기를 다시 선택해 새 코드를 받아 주세요.",
  ice_restarting: "연결이 지연되고 있어 경로를 다시 찾는 중입니다…",
  ice_failed: "연결에 실패했습니다. 즉시 종료 후 다시 시도해 주세요.",
} as const;

type Payload = Record<string, unknown>;

export class SessionController implements SessionView {
  // Shown by the view.
  readonly state = signal<SessionState>("idle");
  readonly code = signal(NO_CODE);
  readonly status = signal<string>(TEXT.initial);
  readonly started_at = signal<number | null>(null);
  readonly now: Signal<number>;
  readonly selected_monitor = signal(0);
  readonly monitors = signal<MonitorInfo[]>([]);
  readonly permissions = signal<Permissions | null>(null);
  readonly install_state = signal<InstallState | null>(null);
  readonly update = signal<UpdateInfo | null>(null);
  readonly input_error = signal<string | null>(null);
  readonly chat_open: Signal<boolean>;
  readonly chat_log: Signal<ChatMessage[]>;
  readonly chat_input: Signal<string>;

  // Signaling.
  approved = false;
  outgoing_signals: Payload[] = [];
  socket: SocketLike | null = null;
  incoming_queue = new SerialQueue();
  ice_servers: IceServerEntry[] = [];
  pending_ticket: string | null = null;

  // Peer link.
  peer: PeerLike | null = null;
  input_channel: DataChannelLike | null = null;
  frames_channel: DataChannelLike | null = null;
  remote_candidates: IceCandidateInit[] = [];
  answer_applied = false;
  ice_restarted = false;
  watchdog: unknown = null;

  // Channel handlers.
  readonly input: InputRelay;
  readonly chat: ChatChannel;
  readonly overlay: OverlayRelay;
  frame_relay: FrameRelay | null = null;
  frame_stream: Channel | null = null;

  private config: AppConfig | null = null;
  private config_request: Promise<AppConfig | null> | null = null;
  /** Bumped by every close, so a connection still waiting for the configuration is abandoned. */
  private attempt = 0;
  private disposed = false;
  private started = false;
  private clock_timer: unknown = null;
  private readonly cleanups: Array<() => void> = [];

  constructor(private readonly env: SessionEnv) {
    this.now = signal(env.now());
    this.input = new InputRelay({
      bridge: env.bridge,
      setTimeout: (fn, ms) => env.setTimeout(fn, ms),
      clearTimeout: (h) => env.clearTimeout(h),
      on_failure: (text) => this.on_input_failure(text),
    });
    this.chat = new ChatChannel({ bridge: env.bridge, now: () => env.now(), random: () => env.random() });
    this.overlay = new OverlayRelay({
      bridge: env.bridge,
      now: () => env.now(),
      setTimeout: (fn, ms) => env.setTimeout(fn, ms),
      selected_monitor: () => this.selected_monitor.value,
      set_status: (text) => {
        this.status.value = text;
      },
    });
    this.chat_open = this.chat.chat_open;
    this.chat_log = this.chat.chat_log;
    this.chat_input = this.chat.chat_input;
    // The clock's timer runs only while a session clock is shown.
    this.cleanups.push(
      effect(() => {
        const running = this.started_at.value !== null;
        if (running && this.clock_timer === null) {
          this.clock_timer = env.setInterval(() => {
            this.now.value = env.now();
          }, CLOCK_TICK_MS);
        } else if (!running && this.clock_timer !== null) {
          env.clearInterval(this.clock_timer);
          this.clock_timer = null;
        }
      }),
    );
  }

  // Field views kept under the names the session model uses.
  get chat_channel(): DataChannelLike | null {
    return this.chat.channel;
  }
  get tools_channel(): DataChannelLike | null {
    return this.overlay.channel;
  }
  get pending_move(): unknown {
    return this.input.pending_move;
  }
  get move_timer(): unknown {
    return this.input.move_timer;
  }
  get overlay_shown(): boolean {
    return this.overlay.overlay_shown;
  }
  get overlay_queue(): SerialQueue {
    return this.overlay.overlay_queue;
  }
  get overlay_backoff_until(): number {
    return this.overlay.overlay_backoff_until;
  }
  get chat_send_limit() {
    return this.chat.chat_send_limit;
  }
  get chat_receive_limit() {
    return this.chat.chat_receive_limit;
  }
  get tools_limit() {
    return this.overlay.tools_limit;
  }

  // ---- start-up and destruction ----

  /** The window's start-up calls, issued without waiting for each other. */
  start(): void {
    if (this.started || this.disposed) return;
    this.started = true;
    const { bridge } = this.env;
    const win = bridge.currentWindow();
    void this.load_config();

    bridge.invoke<MonitorInfo[]>("get_monitors").then(
      (list) => {
        const monitors = Array.isArray(list) ? list : [];
        this.monitors.value = monitors;
        const chosen = monitors.find((m) => m.is_primary) ?? monitors[0];
        if (chosen) this.selected_monitor.value = chosen.id;
      },
      () => {
        this.monitors.value = FALLBACK_MONITORS.map((m) => ({ ...m }));
      },
    );

    this.cleanups.push(
      win.onFocusChanged((focused) => {
        if (focused) this.invoke_quietly("hide_chat_toast");
      }),
    );

    this.refresh_permissions();
    bridge.invoke<InstallState>("get_install_state").then(
      (s) => {
        this.install_state.value = s;
      },
      () => {},
    );
    this.cleanups.push(
      win.onFocusChanged((focused) => {
        if (focused) this.refresh_permissions();
      }),
    );

    void this.run_update_check();

    this.take_ticket();
    this.cleanups.push(bridge.listen("join-ticket", () => this.take_ticket()));
  }

  /** The window's controller goes away: leave the session, stop every timer and listener. */
  dispose(): void {
    if (this.disposed) return;
    this.close_session(true);
    this.disposed = true;
    this.incoming_queue.dispose();
    for (const c of this.cleanups.splice(0)) {
      try {
        c();
      } catch {
        // best effort
      }
    }
    if (this.clock_timer !== null) {
      this.env.clearInterval(this.clock_timer);
      this.clock_timer = null;
    }
  }

  private load_config(): Promise<AppConfig | null> {
    if (!this.config_request) {
      this.config_request = this.env.bridge.appConfig().then(
        (c) => {
          this.config = c;
          return c;
        },
        () => null,
      );
    }
    return this.config_request;
  }

  private async run_update_check(): Promise<void> {
    const config = await this.load_config();
    if (!config || this.disposed) return;
    const info = await check_update({
      bridge: this.env.bridge,
      fetch: (url, init) => this.env.fetch(url, init),
      base_url: config.updateBaseUrl,
      platform: config.platform,
    });
    if (!info || this.disposed) return;
    this.update.value = info;
    if (info.blocked) this.status.value = BLOCKED_STATUS;
  }

  private refresh_permissions(): void {
    this.env.bridge.invoke<Permissions>("get_permissions").then(
      (p) => {
        this.permissions.value = p;
      },
      () => {
        this.permissions.value = null;
      },
    );
  }

  private take_ticket(): void {
    this.env.bridge.invoke<string | null>("take_join_ticket").then(
      (ticket) => {
        if (this.disposed || typeof ticket !== "string" || ticket.length === 0) return;
        this.pending_ticket = ticket;
        this.begin_session();
      },
      () => {},
    );
  }

  // ---- signaling ----

  /** Button "지원 받기"; refused while a required update blocks new sessions. */
  start_session(): void {
    if (this.update.value?.blocked) return;
    this.begin_session();
  }

  private begin_session(): void {
    if (this.disposed) return;
    this.close_session(false);
    this.incoming_queue.dispose();
    this.incoming_queue = new SerialQueue();
    this.chat.clear();
    this.state.value = "waiting";
    this.status.value = TEXT.connecting;
    const attempt = this.attempt;
    if (this.config) {
      this.open_socket(this.config.signalingUrl);
      return;
    }
    void this.load_config().then((config) => {
      if (attempt !== this.attempt || this.disposed) return;
      if (config) this.open_socket(config.signalingUrl);
      else this.connection_failed("");
    });
  }

  private open_socket(url: string): void {
    let ws: SocketLike;
    try {
      ws = new this.env.WebSocket(url);
    } catch {
      this.connection_failed(url);
      return;
    }
    this.socket = ws;
    let opened = false;
    const queue = this.incoming_queue;
    ws.addEventListener("open", () => {
      if (this.socket !== ws) return;
      opened = true;
      const ticket = this.pending_ticket;
      this.pending_ticket = null;
      this.send_message(ticket !== null ? { type: "hello", role: "agent", ticket } : { type: "hello", role: "agent" });
    });
    ws.addEventListener("message", (ev: { data: unknown }) => {
      if (this.socket !== ws) return;
      const data = ev.data;
      queue.push(async () => {
        try {
          await this.apply_message(typeof data === "string" ? data : String(data), ws);
        } catch (e) {
          this.status.value = TEXT.bad_message(error_text(e));
        }
      });
    });
    ws.addEventListener("error", () => {
      if (this.socket !== ws) return;
      this.state.value = "error";
      this.status.value = TEXT.socket_failed(url);
    });
    ws.addEventListener("close", () => {
      if (this.socket !== ws) return;
      this.socket = null;
      this.reset_peer();
      this.state.value = "error";
      this.code.value = NO_CODE;
      this.status.value = opened ? TEXT.connection_lost : TEXT.socket_failed(url);
    });
  }

  /** A socket that could not even be created counts as one that closed before opening. */
  private connection_failed(url: string): void {
    this.socket = null;
    this.reset_peer();
    this.state.value = "error";
    this.code.value = NO_CODE;
    this.status.value = TEXT.socket_failed(url);
  }

  private async apply_message(text: string, ws: SocketLike): Promise<void> {
    const msg: unknown = JSON.parse(text);
    if (msg === null || typeof msg !== "object" || Array.isArray(msg)) return;
    const m = msg as Record<string, unknown>;
    switch (m.type) {
      case "created": {
        if (typeof m.code !== "string") throw new Error("created without code");
        this.code.value = m.code;
        this.ice_servers = Array.isArray(m.iceServers) ? (m.iceServers as IceServerEntry[]) : [];
        this.state.value = "waiting";
        this.status.value = TEXT.created;
        return;
      }
      case "waiting":
        this.state.value = "waiting";
        return;
      case "join_request": {
        this.state.value = "join_request";
        const who = m.who;
        if (who !== null && typeof who === "object") {
          const { org, name } = who as { org?: unknown; name?: unknown };
          this.status.value = TEXT.join_request_who(text_of(org), text_of(name));
        } else {
          this.status.value = TEXT.join_request;
        }
        this.ensure_peer().catch((e) => {
          this.status.value = TEXT.prepare_failed(error_text(e));
        });
        return;
      }
      case "approved":
      case "peer_ready": {
        this.approved = true;
        this.flush_signals();
        if (this.started_at.value === null) this.started_at.value = this.env.now();
        this.state.value = "live";
        this.status.value = TEXT.live;
        try {
          await this.env.bridge.invoke("start_capture", { monitorId: this.selected_monitor.value });
        } catch {
          this.state.value = "error";
          this.status.value = TEXT.share_failed;
          return;
        }
        // Ended or restarted while capture was starting: no peer for a session that is gone.
        if (this.socket !== ws) return;
        try {
          await this.ensure_peer();
        } catch (e) {
          this.state.value = "error";
          this.status.value = error_text(e);
        }
        return;
      }
      case "signal": {
        const payload = m.payload;
        if (payload === null || typeof payload !== "object") return;
        const p = payload as Record<string, unknown>;
        if (p.kind !== "answer" && p.kind !== "ice") return;
        if (this.peer === null) {
          this.status.value = TEXT.early_signal;
          return;
        }
        if (p.kind === "answer") {
          if (typeof p.sdp !== "string") throw new Error("answer without sdp");
          await this.apply_remote_answer(p.sdp);
        } else {
          await this.add_remote_candidate({
            candidate: typeof p.candidate === "string" ? p.candidate : "",
            sdpMid: typeof p.sdpMid === "string" ? p.sdpMid : null,
            sdpMLineIndex: typeof p.sdpMLineIndex === "number" ? p.sdpMLineIndex : null,
          });
        }
        return;
      }
      case "peer_left":
        this.reset_peer();
        this.state.value = "waiting";
        this.status.value = TEXT.peer_left;
        return;
      case "ended":
        this.state.value = "ended";
        this.code.value = NO_CODE;
        this.status.value = TEXT.ended;
        this.close_session(false);
        return;
      case "error":
        this.state.value = "error";
        this.status.value = typeof m.message === "string" ? m.message : "";
        return;
      default:
        return;
    }
  }

  approve_join(): void {
    this.send_message({ type: "approve" });
    this.approved = true;
    this.flush_signals();
    if (this.started_at.value === null) this.started_at.value = this.env.now();
    this.state.value = "live";
    this.status.value = TEXT.approving;
    this.env.bridge.invoke("start_capture", { monitorId: this.selected_monitor.value }).catch((e) => {
      this.status.value = TEXT.capture_failed(error_text(e));
    });
    this.ensure_peer().catch((e) => {
      this.status.value = TEXT.prepare_failed(error_text(e));
    });
    this.start_watchdog();
  }

  reject_join(): void {
    this.send_message({ type: "reject" });
    this.reset_peer();
    this.state.value = "waiting";
    this.status.value = TEXT.rejected;
  }

  end_session(): void {
    this.close_session(true);
    this.state.value = "ended";
    this.code.value = NO_CODE;
    this.status.value = TEXT.end_pressed;
  }

  close_session(send_leave: boolean): void {
    if (send_leave) this.send_message({ type: "leave" });
    this.reset_peer();
    this.attempt++;
    const ws = this.socket;
    this.socket = null;
    if (ws) {
      try {
        ws.close();
      } catch {
        // already closing
      }
    }
  }

  send_signal(payload: Payload): void {
    if (!this.approved) this.outgoing_signals.push(payload);
    else this.send_message({ type: "signal", payload });
  }

  flush_signals(): void {
    const queued = this.outgoing_signals;
    this.outgoing_signals = [];
    for (const payload of queued) this.send_message({ type: "signal", payload });
  }

  send_message(message: Record<string, unknown>): void {
    const ws = this.socket;
    if (!ws || ws.readyState !== SOCKET_OPEN) return;
    try {
      ws.send(JSON.stringify(message));
    } catch {
      // a send on a dying socket is dropped like one on a closed socket
    }
  }

  // ---- peer link ----

  async ensure_peer(): Promise<PeerLike> {
    if (this.peer) return this.peer;
    const pc = new this.env.RTCPeerConnection({ iceServers: this.ice_servers });
    this.peer = pc;
    const current = () => this.peer === pc;

    const input = pc.createDataChannel("input");
    this.input_channel = input;
    input.addEventListener("message", (ev: { data: unknown }) => {
      if (this.input_channel === input) this.input.receive(ev.data);
    });

    this.chat.attach(pc.createDataChannel("chat"));
    this.overlay.attach(pc.createDataChannel("tools"));

    const frames = pc.createDataChannel("frames");
    frames.binaryType = "arraybuffer";
    this.frames_channel = frames;
    frames.addEventListener("open", () => {
      if (this.frames_channel !== frames) return;
      this.cancel_watchdog();
      this.attach_frames(frames);
    });

    pc.addEventListener("icecandidate", (ev: { candidate?: IceCandidateLike | null }) => {
      const c = ev.candidate;
      // No candidate, or an empty line, marks the end of gathering; nothing is sent for it.
      if (!current() || !c || !c.candidate) return;
      this.send_signal({
        kind: "ice",
        candidate: c.candidate,
        sdpMid: c.sdpMid ?? null,
        sdpMLineIndex: c.sdpMLineIndex ?? null,
      });
    });
    pc.addEventListener("connectionstatechange", () => {
      if (current() && pc.connectionState === "failed") void this.restart_ice();
    });

    try {
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      // A peer torn down meanwhile must not leak its offer into the next session's queue.
      if (current() && offer.sdp) this.send_signal({ kind: "offer", sdp: offer.sdp });
    } catch (e) {
      // A closed peer's offer fails too; that is no failure of the session now shown.
      if (current()) throw e;
    }
    return pc;
  }

  private attach_frames(frames: DataChannelLike): void {
    const relay = new FrameRelay(frames, this.env.bridge);
    this.frame_relay = relay;
    this.frame_stream = relay.stream;
    relay.attach();
  }

  async apply_remote_answer(sdp: string): Promise<void> {
    const pc = this.peer;
    if (!pc) return;
    await pc.setRemoteDescription({ type: "answer", sdp });
    if (this.peer !== pc) return;
    this.answer_applied = true;
    const queued = this.remote_candidates;
    this.remote_candidates = [];
    for (const c of queued) {
      if (this.peer !== pc) return;
      try {
        await pc.addIceCandidate(c);
      } catch {
        // a candidate the stack refuses is skipped
      }
    }
  }

  async add_remote_candidate(candidate: IceCandidateInit): Promise<void> {
    const pc = this.peer;
    if (!pc) return;
    if (!this.answer_applied || !pc.remoteDescription) {
      this.remote_candidates.push(candidate);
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
    this.watchdog = this.env.setTimeout(() => this.on_watchdog(), ICE_WATCHDOG_MS);
  }

  private cancel_watchdog(): void {
    if (this.watchdog !== null) {
      this.env.clearTimeout(this.watchdog);
      this.watchdog = null;
    }
  }

  private on_watchdog(): void {
    this.watchdog = null;
    if (this.frames_channel && this.frames_channel.readyState === "open") return;
    const ice = this.peer?.iceConnectionState;
    if (ice === "connected" || ice === "completed") return;
    void this.restart_ice();
  }

  async restart_ice(): Promise<void> {
    const pc = this.peer;
    if (!pc || this.ice_restarted) return;
    this.ice_restarted = true;
    this.status.value = TEXT.ice_restarting;
    try {
      const offer = await pc.createOffer({ iceRestart: true });
      await pc.setLocalDescription(offer);
      if (this.peer === pc && offer.sdp) this.send_signal({ kind: "offer", sdp: offer.sdp });
    } catch {
      if (this.peer === pc) this.status.value = TEXT.ice_failed;
    }
  }

  /** The one teardown of the peer side, in a fixed order. */
  reset_peer(): void {
    this.cancel_watchdog(); // 1
    this.ice_restarted = false; // 2
    this.approved = false; // 3
    this.outgoing_signals = []; // 4
    this.started_at.value = null; // 5
    this.input.cancel(); // 6
    this.chat.detach(); // 7
    this.invoke_quietly("hide_chat_toast"); // 8
    this.overlay.detach(); // 9
    this.overlay.clear_backoff(); // 10
    this.overlay.hide_if_shown(); // 11
    close_channel(this.input_channel); // 12
    this.input_channel = null;
    this.frame_relay?.detach(); // 13
    close_channel(this.frames_channel);
    this.frames_channel = null;
    const pc = this.peer; // 14
    this.peer = null;
    if (pc) {
      try {
        pc.close();
      } catch {
        // already closed
      }
    }
    this.remote_candidates = []; // 15
    this.answer_applied = false;
    this.frame_stream = null; // 16
    this.frame_relay = null;
    this.invoke_quietly("stop_stream"); // 17
  }

  // ---- channel handler hooks ----

  private on_input_failure(text: string): void {
    if (this.input_error.value === null) this.input_error.value = text;
    this.env.bridge.invoke<Permissions>("get_permissions").then(
      (p) => {
        this.permissions.value = p;
      },
      () => {},
    );
  }

  // ---- operations of the view ----

  select_monitor(id: number): void {
    // The shared monitor stays fixed while live.
    if (this.state.value === "live") return;
    this.selected_monitor.value = id;
  }

  set_chat_input(text: string): void {
    this.chat.set_input(text);
  }

  send_chat(): void {
    this.chat.send();
  }

  dismiss_input_error(): void {
    this.input_error.value = null;
  }

  enable_screen_recording(): void {
    this.env.bridge.invoke("request_screen_permission").then(
      () => this.invoke_quietly("open_permission_settings", { which: "screen" }),
      () => {},
    );
  }

  open_accessibility_settings(): void {
    this.invoke_quietly("open_permission_settings", { which: "input" });
  }

  restart_app(): void {
    this.invoke_quietly("restart_app");
  }

  open_applications_folder(): void {
    this.invoke_quietly("open_applications_folder");
  }

  download_update(): void {
    const info = this.update.value;
    if (!info) return;
    this.env.bridge.openUrl(info.url).catch(() => {});
  }

  private invoke_quietly(name: string, args?: Record<string, unknown>): void {
    const { bridge } = this.env;
    (args ? bridge.invoke(name, args) : bridge.invoke(name)).catch(() => {});
  }
}

interface IceCandidateLike {
  candidate: string;
  sdpMid?: string | null;
  sdpMLineIndex?: number | null;
}

function text_of(v: unknown): string {
  if (typeof v === "string") return v;
  if (v === undefined || v === null) return "";
  return String(v);
}

