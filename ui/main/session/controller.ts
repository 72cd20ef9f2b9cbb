// The main window's session logic: the state machine over the signaling connection, the peer link and
// its data channels, the update check and the window's start-up calls. Everything runs on the page's
// one event loop; nothing is locked.
//
//   const session = new SessionController(createSessionEnv());   // main/env.ts
//   session.start();            // once, when the window's content is created
//   ...
//   session.dispose();          // when it goes away: leaves the session
import { effect, signal, type Signal } from "@preact/signals";
import { cleanSupporterText, shownText } from "../../shared/supporter-text";
import type { AppConfig } from "../../shared/types";
import { ChatRelay } from "./chat-relay";
import { sharingRefusal } from "./desktop-session";
import type { DataChannelLike, IceServerEntry, SessionEnv } from "./env";
import { errorText } from "./env";
import { FrameRelay, peerWireMeter } from "./frame-relay";
import { InputRelay } from "./input-relay";
import { OverlayRelay } from "./overlay-relay";
import { PeerLink } from "./peer-link";
import { type Connection, type Payload, SignalingClient } from "./signaling-client";
import { TEXT } from "./texts";
import type {
  ChatMessage,
  InstallState,
  MonitorInfo,
  Permissions,
  Requester,
  SessionState,
  SessionView,
  UpdateInfo,
} from "./types";
import { BLOCKED_STATUS, checkUpdate } from "./update";

export type { SessionEnv } from "./env";
export { ICE_WATCHDOG_MS } from "./peer-link";
export { TEXT } from "./texts";

export const NO_CODE = "--------";
/** The access code as the server must send it; anything else makes "created" a bad message. */
export const CODE_FORMAT = /^[0-9]{8}$/;
/** What of a server's error text (and of a failure's text) the status line shows, in UTF-16 code units. */
export const SERVER_TEXT_LIMIT = 200;
export const CLOCK_TICK_MS = 1000;

export const FALLBACK_MONITORS: MonitorInfo[] = [
  { id: 0, name: "기본 모니터", left: 0, top: 0, width: 1920, height: 1080, is_primary: true },
];

type Message = Record<string, unknown>;

/**
 * One join request of one connection. Only the customer's 접속 승인 shares the screen: an "approved" from
 * the server before it only asks the customer (`server_approved` remembers on which connection it came).
 */
interface JoinRequest {
  approved: boolean;
  server_approved: Connection | null;
}

export class SessionController implements SessionView {
  // Shown by the view.
  readonly state = signal<SessionState>("idle");
  readonly code = signal(NO_CODE);
  readonly status = signal<string>(TEXT.initial);
  /** Who asks to join, while the consent prompt names them. */
  readonly requester = signal<Requester | null>(null);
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

  // The parts.
  readonly signaling: SignalingClient;
  readonly peer_link: PeerLink;
  readonly input: InputRelay;
  readonly chat: ChatRelay;
  readonly overlay: OverlayRelay;
  private frames: FrameRelay | null = null;

  private join: JoinRequest | null = null;
  private servers: IceServerEntry[] = [];
  private ticket: string | null = null;
  private config: AppConfig | null = null;
  private config_request: Promise<AppConfig | null> | null = null;
  /** Bumped by every close, so a connection still waiting for the configuration is abandoned. */
  private attempt = 0;
  private disposed = false;
  private started = false;
  private clock_timer: unknown = null;
  private early_signals = 0;
  /** The customer refused the last join request of this connection; an approval of it changes nothing. */
  private refused = false;
  private readonly cleanups: Array<() => void> = [];

  constructor(private readonly env: SessionEnv) {
    this.now = signal(env.now());
    const set_status = (text: string) => {
      this.status.value = text;
    };
    this.signaling = new SignalingClient({
      create_socket: (url) => new env.WebSocket(url),
      hello: () => this.hello(),
      apply: (text, conn) => this.apply_message(text, conn),
      failed: (e) => set_status(TEXT.bad_message(shownText(errorText(e), SERVER_TEXT_LIMIT))),
      socket_error: (conn) => {
        this.leave_live();
        this.state.value = "error";
        set_status(TEXT.socket_failed(conn.url));
      },
      // The supporter's input must not outlive the connection by a handler still waiting in the queue.
      socket_closed: () => this.reset_peer(),
      socket_lost: (conn, opened) => this.connection_lost(opened ? TEXT.connection_lost : TEXT.socket_failed(conn.url)),
    });
    this.input = new InputRelay({
      bridge: env.bridge,
      setTimeout: (fn, ms) => env.setTimeout(fn, ms),
      clearTimeout: (h) => env.clearTimeout(h),
      on_failure: (text) => this.on_input_failure(text),
      log: (line) => console.warn(line),
    });
    this.chat = new ChatRelay({ bridge: env.bridge, now: () => env.now(), random: () => env.random() });
    this.overlay = new OverlayRelay({
      bridge: env.bridge,
      now: () => env.now(),
      setTimeout: (fn, ms) => env.setTimeout(fn, ms),
      selected_monitor: () => this.selected_monitor.value,
      set_status,
    });
    this.peer_link = new PeerLink({
      create_peer: (config) => new env.RTCPeerConnection(config),
      setTimeout: (fn, ms) => env.setTimeout(fn, ms),
      clearTimeout: (h) => env.clearTimeout(h),
      ice_servers: () => this.servers,
      send_signal: (payload) => this.signaling.send_signal(payload),
      set_status,
      reconnected: () => this.on_reconnected(),
      channels: {
        input: (ch) => this.input.attach(ch),
        chat: (ch) => this.chat.attach(ch),
        tools: (ch) => this.overlay.attach(ch),
        frames_open: (ch) => this.attach_frames(ch),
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

  get ice_servers(): readonly IceServerEntry[] {
    return this.servers;
  }
  get pending_ticket(): string | null {
    return this.ticket;
  }
  get frame_relay(): FrameRelay | null {
    return this.frames;
  }
  /** Signals that came before the customer approved a join: dropped, and only counted. */
  get dropped_signals(): number {
    return this.early_signals;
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
        if (!focused) return;
        this.invoke_quietly("hide_chat_toast");
        this.refresh_permissions();
      }),
    );

    this.refresh_permissions();
    bridge.invoke<InstallState>("get_install_state").then(
      (s) => {
        this.install_state.value = s;
      },
      () => {},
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
    const info = await checkUpdate({
      bridge: this.env.bridge,
      fetch: (url, init) => this.env.fetch(url, init),
      setTimeout: (fn, ms) => this.env.setTimeout(fn, ms),
      clearTimeout: (h) => this.env.clearTimeout(h),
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
        this.ticket = ticket;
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
    const refusal = sharingRefusal(this.permissions.value);
    if (refusal !== null) {
      this.status.value = refusal;
      return;
    }
    this.close_session(false);
    this.refused = false;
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
      else this.connection_lost(TEXT.socket_failed(""));
    });
  }

  private open_socket(url: string): void {
    try {
      this.signaling.open(url);
    } catch {
      // A socket that could not even be created counts as one that closed before opening.
      this.connection_lost(TEXT.socket_failed(url));
    }
  }

  /** The ticket, if one is pending, goes with this hello only. */
  private hello(): Payload {
    const ticket = this.ticket;
    this.ticket = null;
    return ticket !== null ? { type: "hello", role: "agent", ticket } : { type: "hello", role: "agent" };
  }

  private connection_lost(status: string): void {
    this.reset_peer();
    this.state.value = "error";
    this.code.value = NO_CODE;
    this.status.value = status;
  }

  private async apply_message(text: string, conn: Connection): Promise<void> {
    const msg: unknown = JSON.parse(text);
    if (msg === null || typeof msg !== "object" || Array.isArray(msg)) return;
    const m = msg as Message;
    switch (m.type) {
      case "created":
        return this.on_created(m);
      case "waiting":
        // Waiting again after a live session means the supporter is gone; the live text would be untrue.
        if (this.leave_live()) this.status.value = TEXT.peer_left;
        this.state.value = "waiting";
        // What the server says after it took the customer's 거절: its next approval is a new one.
        this.refused = false;
        return;
      case "join_request":
        this.leave_live();
        return this.on_join_request(m);
      case "approved":
      case "peer_ready":
        return this.on_approved(conn);
      case "signal":
        return this.on_signal(m);
      case "peer_left":
        this.reset_peer();
        this.refused = false;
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
        this.leave_live();
        this.state.value = "error";
        this.status.value = shownText(m.message, SERVER_TEXT_LIMIT);
        return;
      default:
        return;
    }
  }

  /**
   * While the supporter can see or control the screen the state is live, and 즉시 종료 is offered. So
   * whatever moves the state away from live first ends the peer, as peer_left does. Answers whether it did.
   */
  private leave_live(): boolean {
    if (this.state.value !== "live") return false;
    this.reset_peer();
    return true;
  }

  /** Checked before anything changes: a bad "created" leaves a live session live, and says so. */
  private on_created(m: Message): void {
    if (typeof m.code !== "string" || !CODE_FORMAT.test(m.code)) throw new Error("created without an eight-digit code");
    this.leave_live();
    this.refused = false;
    this.code.value = m.code;
    this.servers = Array.isArray(m.iceServers) ? (m.iceServers as IceServerEntry[]) : [];
    this.state.value = "waiting";
    this.status.value = TEXT.created;
  }

  private on_join_request(m: Message): void {
    const who = m.who;
    let requester: Requester | null = null;
    if (who !== null && typeof who === "object") {
      const { org, name } = who as { org?: unknown; name?: unknown };
      requester = { org: cleanSupporterText(org), name: cleanSupporterText(name) };
    }
    this.refused = false;
    this.ask_customer(requester);
  }

  /** The consent prompt, with the peer (and its held offer) made ready behind it. */
  private ask_customer(requester: Requester | null): JoinRequest {
    const join: JoinRequest = { approved: false, server_approved: null };
    this.join = join;
    this.state.value = "join_request";
    this.requester.value = requester;
    this.status.value = this.prompt_text(requester);
    this.peer_link.ensure().catch((e) => {
      if (this.join === join) this.status.value = TEXT.prepare_failed(errorText(e));
    });
    return join;
  }

  private prompt_text(requester: Requester | null): string {
    return requester ? TEXT.join_request_who(requester.org, requester.name) : TEXT.join_request;
  }

  /**
   * A server alone cannot start sharing. Its approval of a join the customer approved confirms it; of
   * any other, it asks the customer: the prompt of the join request it came after, or a prompt of its own.
   */
  private async on_approved(conn: Connection): Promise<void> {
    const join = this.join;
    if (join !== null && join.approved) {
      await this.go_live(join, { confirmed_on: conn });
      return;
    }
    // Sent before the server saw the customer's 거절.
    if (join === null && this.refused) return;
    const asking = join ?? this.ask_customer(null);
    if (this.state.value !== "join_request") {
      // The join request's prompt again (a "waiting" or an error may have replaced it), with who asked.
      this.state.value = "join_request";
      this.status.value = this.prompt_text(this.requester.value);
    }
    asking.server_approved = conn;
  }

  private async on_signal(m: Message): Promise<void> {
    // Before the customer approved a join no signal may act on the peer: the agent's offer has not left
    // yet, so no genuine answer can exist. Saying so would take the consent prompt's place.
    if (this.join === null || !this.join.approved) {
      this.early_signals++;
      return;
    }
    if (this.peer_link.peer === null) {
      this.status.value = TEXT.early_signal;
      return;
    }
    const payload = m.payload;
    if (payload === null || typeof payload !== "object") return;
    const p = payload as Message;
    if (p.kind !== "answer" && p.kind !== "ice") return;
    if (p.kind === "answer") {
      if (typeof p.sdp !== "string") throw new Error("answer without sdp");
      await this.peer_link.apply_remote_answer(p.sdp);
    } else {
      await this.peer_link.add_remote_candidate({
        candidate: typeof p.candidate === "string" ? p.candidate : "",
        sdpMid: typeof p.sdpMid === "string" ? p.sdpMid : null,
        sdpMLineIndex: typeof p.sdpMLineIndex === "number" ? p.sdpMLineIndex : null,
      });
    }
  }

  /** Only a join request of the open connection can be approved. */
  approve_join(): void {
    const join = this.join;
    if (join === null || join.approved) return;
    join.approved = true;
    this.signaling.send({ type: "approve" });
    // The server approved already: going live is what its approval does, now that the customer agreed.
    const confirmed = join.server_approved;
    if (confirmed !== null && this.signaling.is_current(confirmed)) {
      void this.go_live(join, { confirmed_on: confirmed }).then(() => {
        if (this.join === join && this.state.value === "live") this.peer_link.start_watchdog();
      });
      return;
    }
    void this.go_live(join, { confirmed_on: null });
  }

  /**
   * Going live, on the customer's press (`confirmed_on` null) or on the server's confirmation of it:
   * held signals leave, the channels reach their handlers, the clock starts, then capture and the peer.
   *
   * The press must answer the button at once, so capture and peer set-up run beside it, and a failure
   * is only told: the customer sees it on a live session and ends it with 즉시 종료. The confirmation
   * runs inside the server's message queue, which waits for it so that an answer queued behind finds
   * the peer; a failure there leaves nothing to share, so the peer is ended and the state is error.
   */
  private async go_live(join: JoinRequest, { confirmed_on }: { confirmed_on: Connection | null }): Promise<void> {
    // Ended, refused or superseded meanwhile: nothing of this approval may act any more.
    const stands = () => this.join === join && (confirmed_on === null || this.signaling.is_current(confirmed_on));
    this.signaling.release();
    this.peer_link.hand_over();
    if (this.started_at.value === null) this.started_at.value = this.env.now();
    this.state.value = "live";
    this.status.value = confirmed_on === null ? TEXT.approving : TEXT.live;
    const capture = this.env.bridge.invoke("start_capture", { monitorId: this.selected_monitor.value });
    if (confirmed_on === null) {
      capture.catch((e) => {
        if (stands()) this.status.value = TEXT.capture_failed(errorText(e));
      });
      this.peer_link.ensure().catch((e) => {
        if (stands()) this.status.value = TEXT.prepare_failed(errorText(e));
      });
      this.peer_link.start_watchdog();
      return;
    }
    try {
      await capture;
    } catch {
      // A native command fails with a plain text, which is not shown here.
      if (stands()) this.fail_live(TEXT.share_failed);
      return;
    }
    if (!stands()) return;
    try {
      await this.peer_link.ensure();
    } catch (e) {
      if (stands()) this.fail_live(errorText(e));
    }
  }

  private fail_live(status: string): void {
    this.leave_live();
    this.state.value = "error";
    this.status.value = status;
  }

  reject_join(): void {
    this.signaling.send({ type: "reject" });
    this.reset_peer();
    this.refused = true;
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
    if (send_leave) this.signaling.send({ type: "leave" });
    this.reset_peer();
    this.attempt++;
    this.signaling.close();
  }

  // ---- teardown ----

  /**
   * The one teardown of the peer side, run by every way a session ends. The input relay stops first and
   * stop_stream is the first native call: the agent then drops what input still waits there, and
   * releases the keys and buttons the supporter left held.
   */
  reset_peer(): void {
    this.join = null;
    this.requester.value = null;
    this.peer_link.cancel_watchdog();
    this.signaling.hold();
    this.started_at.value = null;
    this.input.detach();
    // First of the native calls: the agent drops the input still waiting there as soon as it arrives.
    this.invoke_quietly("stop_stream");
    this.chat.detach();
    this.invoke_quietly("hide_chat_toast");
    this.overlay.detach();
    this.detach_frames();
    this.peer_link.close();
  }

  private detach_frames(): void {
    this.frames?.detach();
    this.frames = null;
  }

  // ---- channel handler hooks ----

  private attach_frames(frames: DataChannelLike): void {
    const relay = new FrameRelay(frames, this.env.bridge, peerWireMeter(this.peer_link.peer, this.env));
    this.frames = relay;
    relay.attach();
  }

  /** After a stall the ICE restart found a path again: the restart's text would now be untrue. */
  private on_reconnected(): void {
    if (this.state.value !== "live") return;
    const shown = this.status.value;
    if (shown === TEXT.ice_restarting || shown === TEXT.ice_failed) this.status.value = TEXT.live;
  }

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
    // The system's request shows its own sheet; the pane only when it says no.
    this.env.bridge.invoke("request_screen_permission").then(
      (granted) => {
        if (granted !== true) this.invoke_quietly("open_permission_settings", { which: "screen" });
      },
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
