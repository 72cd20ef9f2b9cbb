// A SessionView held entirely in signals: the harness and the view tests set any state directly.
import { signal } from "@preact/signals";
import type {
  ChatMessage,
  InstallState,
  MonitorInfo,
  Permissions,
  Requester,
  SessionState,
  SessionView,
  UpdateInfo,
} from "../main/session/types";

export type SessionOp =
  | "start_session"
  | "approve_join"
  | "reject_join"
  | "end_session"
  | "select_monitor"
  | "set_chat_input"
  | "send_chat"
  | "dismiss_input_error"
  | "enable_screen_recording"
  | "open_accessibility_settings"
  | "restart_app"
  | "open_applications_folder"
  | "download_update";

export class FakeSession implements SessionView {
  readonly state = signal<SessionState>("idle");
  readonly code = signal("--------");
  readonly status = signal("");
  readonly requester = signal<Requester | null>(null);
  readonly started_at = signal<number | null>(null);
  readonly now = signal(0);
  readonly selected_monitor = signal(0);
  readonly monitors = signal<MonitorInfo[]>([]);
  readonly permissions = signal<Permissions | null>(null);
  readonly install_state = signal<InstallState | null>(null);
  readonly update = signal<UpdateInfo | null>(null);
  readonly input_error = signal<string | null>(null);
  readonly chat_open = signal(false);
  readonly chat_log = signal<ChatMessage[]>([]);
  readonly chat_input = signal("");

  /** operations called by the view, in order */
  readonly ops: { op: SessionOp; arg?: unknown }[] = [];
  private nextChat = 1;

  private record(op: SessionOp, arg?: unknown) {
    this.ops.push(arg === undefined ? { op } : { op, arg });
  }

  opsNamed(op: SessionOp) {
    return this.ops.filter((o) => o.op === op);
  }

  start_session() {
    this.record("start_session");
  }
  approve_join() {
    this.record("approve_join");
  }
  reject_join() {
    this.record("reject_join");
  }
  end_session() {
    this.record("end_session");
  }
  select_monitor(id: number) {
    this.record("select_monitor", id);
    this.selected_monitor.value = id;
  }
  set_chat_input(text: string) {
    this.record("set_chat_input", text);
    this.chat_input.value = text;
  }
  send_chat() {
    this.record("send_chat");
    const text = this.chat_input.value.trim();
    if (!text) return;
    this.chat_log.value = [...this.chat_log.value, { id: `h${this.nextChat++}`, text, mine: true }].slice(-100);
    this.chat_input.value = "";
  }
  dismiss_input_error() {
    this.record("dismiss_input_error");
    this.input_error.value = null;
  }
  enable_screen_recording() {
    this.record("enable_screen_recording");
  }
  open_accessibility_settings() {
    this.record("open_accessibility_settings");
  }
  restart_app() {
    this.record("restart_app");
  }
  open_applications_folder() {
    this.record("open_applications_folder");
  }
  download_update() {
    this.record("download_update");
  }
}

const STATES: SessionState[] = ["idle", "waiting", "join_request", "live", "ended", "error"];

const STATUS: Record<SessionState, string> = {
  idle: "지원 받기를 누르면 접속 코드가 발급됩니다.",
  waiting: "접속 코드를 지원자에게 알려주세요. 연결을 기다리는 중…",
  join_request: "비스텔로 고객센터 김지원 님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요.",
  live: "원격 지원이 진행 중입니다. 언제든지 즉시 종료할 수 있습니다.",
  ended: "지원을 종료했습니다.",
  error: "시그널링 연결 실패: ws://127.0.0.1:43128/ws",
};

const SAMPLE_CHAT: ChatMessage[] = [
  { id: "s1", text: "안녕하세요, 비스텔로 지원팀입니다. 화면 잘 보입니다.", mine: false },
  { id: "m1", text: "네 안녕하세요! 프린터가 안 잡혀요.", mine: true },
  { id: "s2", text: "설정 창을 열어 볼게요.\n잠시만 기다려 주세요.", mine: false },
  { id: "m2", text: "감사합니다. 기다릴게요.", mine: true },
];

/**
 * Builds a session from URL parameters, e.g. ?state=live&chat=1&update=blocked.
 * state, chat (1; with empty=1 the log is empty, input=text fills the box), update (new | blocked),
 * perm (none, or the one granted: screen | input), translocated (1), input_error (text), monitors (count),
 * clock (elapsed seconds), code, status.
 */
export function sessionFromQuery(query: string | URLSearchParams, now = Date.now()): FakeSession {
  const q = typeof query === "string" ? new URLSearchParams(query) : query;
  const s = new FakeSession();
  const state = q.get("state") as SessionState | null;
  if (state && STATES.includes(state)) s.state.value = state;
  const st = s.state.value;
  s.code.value = q.get("code") ?? (st === "idle" || st === "ended" || st === "error" ? "--------" : "48213907");
  s.status.value = q.get("status") ?? STATUS[st];

  const count = Number(q.get("monitors") ?? "2");
  const monitors: MonitorInfo[] = [];
  for (let i = 0; i < count; i++)
    monitors.push({
      id: i,
      name: i === 0 ? "Built-in Retina Display" : `DELL U27${i}`,
      left: i * 1920,
      top: 0,
      width: i === 0 ? 1512 : 2560,
      height: i === 0 ? 982 : 1440,
      is_primary: i === 0,
    });
  s.monitors.value = monitors;
  s.selected_monitor.value = monitors.find((m) => m.is_primary)?.id ?? monitors[0]?.id ?? 0;

  if (st === "live" || q.has("clock")) {
    const elapsed = Number(q.get("clock") ?? "754");
    s.started_at.value = now - elapsed * 1000;
    s.now.value = now;
  }

  const perm = q.get("perm");
  if (perm === "none") s.permissions.value = { screen: false, input: false, applicable: true };
  else if (perm === "screen") s.permissions.value = { screen: true, input: false, applicable: true };
  else if (perm === "input") s.permissions.value = { screen: false, input: true, applicable: true };
  else s.permissions.value = { screen: true, input: true, applicable: true };

  if (q.get("translocated") === "1")
    s.install_state.value = { translocated: true, in_applications: false, path: "/private/var/folders/x/AppTranslocation/Vistelo Agent.app" };

  const update = q.get("update");
  if (update === "new" || update === "blocked") {
    s.update.value = {
      current: "0.5.5",
      latest: "0.6.0",
      url: "http://127.0.0.1:43127/download/agent.dmg",
      blocked: update === "blocked",
    };
    if (update === "blocked") s.status.value = "업데이트가 필요합니다. 새 버전을 설치한 뒤 다시 실행해 주세요.";
  }

  const inputError = q.get("input_error");
  if (inputError) s.input_error.value = inputError;

  if (q.get("chat") === "1") {
    s.chat_open.value = true;
    s.chat_log.value = q.get("empty") === "1" ? [] : SAMPLE_CHAT;
    s.chat_input.value = q.get("input") ?? "";
  }
  return s;
}
