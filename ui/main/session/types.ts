// The contract between the session logic (SessionController) and the main window view.
// The view renders only from these signals and calls only these operations.
import type { ReadonlySignal } from "@preact/signals";

export type SessionState = "idle" | "waiting" | "join_request" | "live" | "ended" | "error";

export interface MonitorInfo {
  id: number;
  name: string;
  left: number;
  top: number;
  width: number;
  height: number;
  is_primary: boolean;
}

export interface Permissions {
  screen: boolean;
  input: boolean;
  applicable: boolean;
  /** Present where the desktop cannot be shared (Linux: "wayland"). */
  unsupported_session?: string;
}

export interface InstallState {
  translocated: boolean;
  in_applications: boolean;
  path: string;
}

export interface UpdateInfo {
  current: string;
  latest: string;
  url: string;
  blocked: boolean;
}

export interface ChatMessage {
  id: string;
  text: string;
  mine: boolean;
}

/** The requester as the consent prompt names them. */
export interface Requester {
  org: string;
  name: string;
}

export interface SessionView {
  readonly state: ReadonlySignal<SessionState>;
  readonly code: ReadonlySignal<string>;
  readonly status: ReadonlySignal<string>;
  /** who asks to join, as the consent prompt names them (cleaned and cut), or null */
  readonly requester: ReadonlySignal<Requester | null>;
  /** ms since the epoch, or null */
  readonly started_at: ReadonlySignal<number | null>;
  /** refreshed every 1000 ms while started_at is set */
  readonly now: ReadonlySignal<number>;
  readonly selected_monitor: ReadonlySignal<number>;
  readonly monitors: ReadonlySignal<MonitorInfo[]>;
  readonly permissions: ReadonlySignal<Permissions | null>;
  readonly install_state: ReadonlySignal<InstallState | null>;
  readonly update: ReadonlySignal<UpdateInfo | null>;
  readonly input_error: ReadonlySignal<string | null>;
  readonly chat_open: ReadonlySignal<boolean>;
  readonly chat_log: ReadonlySignal<ChatMessage[]>;
  readonly chat_input: ReadonlySignal<string>;

  start_session(): void;
  approve_join(): void;
  reject_join(): void;
  end_session(): void;
  select_monitor(id: number): void;
  set_chat_input(text: string): void;
  send_chat(): void;
  dismiss_input_error(): void;
  /** "화면 기록 켜기": request_screen_permission, then open_permission_settings {"which":"screen"} unless it said yes */
  enable_screen_recording(): void;
  /** "손쉬운 사용 켜기" / "손쉬운 사용 열기" */
  open_accessibility_settings(): void;
  /** "앱 다시 시작" */
  restart_app(): void;
  /** "응용 프로그램 폴더 열기" */
  open_applications_folder(): void;
  /** "새 버전 내려받기" */
  download_update(): void;
}
