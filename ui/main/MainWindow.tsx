// The customer's whole view: a pure function of the session's signals; every control calls a session operation.
import type { ComponentChildren } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";
import {
  formatClock,
  formatCode,
  monitorHint,
  monitorOptionText,
  permissionVariant,
  updateLine,
  type PermissionButton,
} from "./format";
import type { SessionView } from "./session/types";

interface Props {
  view: SessionView;
}

export function MainWindow({ view }: Props) {
  return (
    <div class="column">
      <Header view={view} />
      <TranslocationBanner view={view} />
      <PermissionBanner view={view} />
      <InputFailureBanner view={view} />
      <UpdateBanner view={view} />
      <CodePanel view={view} />
      <MonitorField view={view} />
      <Actions view={view} />
      <ChatPanel view={view} />
      <LiveBanner view={view} />
    </div>
  );
}

function Header({ view }: Props) {
  const started = view.started_at.value;
  return (
    <header class="header">
      <div class="brand">
        <h1 class="title">Vistelo</h1>
        <div class="subtitle">고객 에이전트</div>
      </div>
      {started !== null && (
        <span class="clock" title="세션 경과 시간">
          {formatClock(view.now.value - started)}
        </span>
      )}
    </header>
  );
}

function Banner({ blocked, label, children }: { blocked: boolean; label: string; children: ComponentChildren }) {
  return (
    <section class={blocked ? "banner blocked" : "banner"}>
      <div class="section-label">{label}</div>
      {children}
    </section>
  );
}

function Button({
  kind,
  onClick,
  disabled,
  children,
}: {
  kind: "primary" | "ghost" | "danger";
  onClick: () => void;
  disabled?: boolean;
  children: ComponentChildren;
}) {
  return (
    <button type="button" class={`btn ${kind}`} onClick={onClick} disabled={disabled}>
      {children}
    </button>
  );
}

function TranslocationBanner({ view }: Props) {
  const install = view.install_state.value;
  if (!install || !install.translocated) return null;
  return (
    <Banner blocked label="먼저 옮겨 주세요">
      <p class="banner-line">
        앱이 <strong>임시 위치</strong>에서 실행 중입니다. 이 상태로는 화면 기록 권한을 켜도 저장되지 않습니다 — 실행할
        때마다 위치가 바뀌어 맥이 다른 앱으로 봅니다.
      </p>
      <p class="banner-line">
        <strong>Vistelo Agent</strong>를 <strong>응용 프로그램</strong> 폴더로 끌어다 놓은 뒤 거기서 실행해 주세요.
      </p>
      <Button kind="ghost" onClick={() => view.open_applications_folder()}>
        응용 프로그램 폴더 열기
      </Button>
    </Banner>
  );
}

function PermissionBanner({ view }: Props) {
  const variant = permissionVariant(view.permissions.value);
  if (!variant) return null;
  const button = (b: PermissionButton) => {
    switch (b) {
      case "screen":
        return (
          <Button key="screen" kind="ghost" onClick={() => view.enable_screen_recording()}>
            화면 기록 켜기
          </Button>
        );
      case "input":
        return (
          <Button key="input" kind="ghost" onClick={() => view.open_accessibility_settings()}>
            손쉬운 사용 켜기
          </Button>
        );
      case "restart":
        return (
          <Button key="restart" kind="primary" onClick={() => view.restart_app()}>
            앱 다시 시작
          </Button>
        );
    }
  };
  return (
    <Banner blocked label="맥에서 한 번만 해 주실 일">
      <p class="banner-line">{variant.text}</p>
      <div class="banner-buttons">{variant.buttons.map(button)}</div>
      {variant.extra && <p class="hint">{variant.extra}</p>}
    </Banner>
  );
}

function InputFailureBanner({ view }: Props) {
  const error = view.input_error.value;
  if (error === null) return null;
  return (
    <Banner blocked label="조작이 전달되지 않았습니다">
      <p class="banner-line">{error}</p>
      <p class="banner-line">
        대개 <strong>손쉬운 사용</strong> 권한이 빠진 경우입니다. 켜 두셨더라도 앱을 새로 설치했다면{" "}
        <strong>껐다 다시 켜야</strong> 살아납니다.
      </p>
      <div class="banner-buttons">
        <Button kind="ghost" onClick={() => view.open_accessibility_settings()}>
          손쉬운 사용 열기
        </Button>
        <Button kind="ghost" onClick={() => view.dismiss_input_error()}>
          닫기
        </Button>
      </div>
    </Banner>
  );
}

function UpdateBanner({ view }: Props) {
  const update = view.update.value;
  if (!update) return null;
  return (
    <Banner blocked={update.blocked} label="업데이트">
      <p class="banner-line">{updateLine(update)}</p>
      <Button kind="ghost" onClick={() => view.download_update()}>
        새 버전 내려받기
      </Button>
    </Banner>
  );
}

function CodePanel({ view }: Props) {
  return (
    <section class="code-panel">
      <div class="section-label">접속 코드</div>
      <div class="code">{formatCode(view.code.value)}</div>
      <div class="status">{view.status.value}</div>
    </section>
  );
}

function MonitorField({ view }: Props) {
  const monitors = view.monitors.value;
  const live = view.state.value === "live";
  return (
    <div class="field">
      <label class="field-label" for="monitor-picker">
        공유할 모니터
      </label>
      <select
        id="monitor-picker"
        class="picker"
        value={String(view.selected_monitor.value)}
        disabled={live}
        onChange={(e) => view.select_monitor(Number((e.currentTarget as HTMLSelectElement).value))}
      >
        {monitors.map((m, i) => (
          <option key={m.id} value={String(m.id)}>
            {monitorOptionText(m, i + 1)}
          </option>
        ))}
      </select>
      <span class="hint">{monitorHint(monitors.length)}</span>
    </div>
  );
}

function Actions({ view }: Props) {
  const state = view.state.value;
  const blocked = view.update.value?.blocked === true;
  const canStart = state === "idle" || state === "ended" || state === "error";
  const canEnd = state === "waiting" || state === "live" || state === "join_request";
  return (
    <div class="actions">
      {canStart && (
        <Button kind="primary" disabled={blocked} onClick={() => view.start_session()}>
          지원 받기
        </Button>
      )}
      {state === "join_request" && (
        <Button kind="primary" onClick={() => view.approve_join()}>
          접속 승인
        </Button>
      )}
      {state === "join_request" && (
        <Button kind="ghost" onClick={() => view.reject_join()}>
          거절
        </Button>
      )}
      {canEnd && (
        <Button kind="danger" onClick={() => view.end_session()}>
          즉시 종료
        </Button>
      )}
    </div>
  );
}

function ChatPanel({ view }: Props) {
  if (!view.chat_open.value) return null;
  return <ChatBody view={view} />;
}

function ChatBody({ view }: Props) {
  const log = view.chat_log.value;
  const input = view.chat_input.value;
  const logRef = useRef<HTMLDivElement>(null);

  // Keep the newest message in sight, also when the panel reappears with an old log.
  useLayoutEffect(() => {
    const el = logRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [log]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Enter") return;
    // While an IME is composing, Enter only commits the syllable; sending then would leave it behind.
    if (e.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    view.send_chat();
  };

  return (
    <section class="chat-panel">
      <div class="section-label">채팅</div>
      <div class="chat-log" ref={logRef}>
        {log.length === 0 ? (
          <div class="chat-empty">지원자와 대화를 주고받을 수 있습니다.</div>
        ) : (
          log.map((m) => (
            <div key={m.id} class={m.mine ? "chat-row mine" : "chat-row theirs"}>
              <div class="who">{m.mine ? "나" : "지원자"}</div>
              <div class="bubble">{m.text}</div>
            </div>
          ))
        )}
      </div>
      <div class="chat-input-row">
        <input
          class="chat-input"
          type="text"
          maxLength={500}
          placeholder="메시지 입력"
          value={input}
          onInput={(e) => view.set_chat_input((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={onKeyDown}
        />
        <Button kind="primary" disabled={input.trim() === ""} onClick={() => view.send_chat()}>
          전송
        </Button>
      </div>
    </section>
  );
}

function LiveBanner({ view }: Props) {
  if (view.state.value !== "live") return null;
  return <div class="live-banner">원격 제어 진행 중 · 화면이 공유되고 있습니다</div>;
}
