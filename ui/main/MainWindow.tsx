// The customer's whole view: a pure function of the session's signals; every control calls a session operation.
// What a screen reader is told, and where focus goes, when the session changes: ./announce.ts.
import type { ComponentChildren, RefObject } from "preact";
import { useEffect, useId, useLayoutEffect, useRef, useState } from "preact/hooks";
import { codeLabel, tell, type FocusTarget, type Scene } from "./announce";
import { Button } from "./Button";
import { ChatPanel } from "./ChatPanel";
import { withoutFormat } from "../shared/supporter-text";
import {
  formatClock,
  formatCode,
  inputFailureCause,
  monitorHint,
  monitorOptionText,
  permissionVariant,
  SECURE_INPUT_HINT,
  updateTail,
  type PermissionButton,
} from "./format";
import { TEXT } from "./session/texts";
import type { SessionView } from "./session/types";

interface Props {
  view: SessionView;
}

/** Escape, from anywhere in the window, puts focus on 즉시 종료; Enter or Space then ends the session. */
export const END_SHORTCUT = "Escape";
export const JOIN_CHOICES_HINT = "접속 승인 또는 거절을 선택해 주세요.";

interface Targets {
  choices: RefObject<HTMLDivElement | null>;
  code: RefObject<HTMLHeadingElement | null>;
  status: RefObject<HTMLParagraphElement | null>;
  end: RefObject<HTMLButtonElement | null>;
}

export function MainWindow({ view }: Props) {
  const targets: Targets = {
    choices: useRef<HTMLDivElement>(null),
    code: useRef<HTMLHeadingElement>(null),
    status: useRef<HTMLParagraphElement>(null),
    end: useRef<HTMLButtonElement>(null),
  };
  const said = useTelling(view, targets);
  useEndShortcut(targets.end);
  return (
    <main class="column">
      <Header view={view} />
      <TranslocationBanner view={view} />
      <PermissionBanner view={view} />
      <InputFailureBanner view={view} />
      <UpdateBanner view={view} />
      <CodePanel view={view} targets={targets} />
      <MonitorField view={view} />
      <Actions view={view} targets={targets} />
      <ChatPanel view={view} />
      <LiveBanner view={view} />
      <div class="announcer sr-only" role="status">
        {said && <span key={said.n}>{said.text}</span>}
      </div>
    </main>
  );
}

/** Reads the scene (so that the window renders again on each change) and tells each change once. */
function useTelling(view: SessionView, targets: Targets): { n: number; text: string } | null {
  const scene: Scene = {
    state: view.state.value,
    code: view.code.value,
    status: view.status.value,
    chat: view.chat_log.value,
  };
  const previous = useRef(scene);
  const lastFocused = useRef<Element | null>(null);
  const [said, setSaid] = useState<{ n: number; text: string } | null>(null);

  useEffect(() => {
    const onFocus = (e: FocusEvent) => {
      lastFocused.current = e.target instanceof Element ? e.target : null;
    };
    document.addEventListener("focusin", onFocus);
    return () => document.removeEventListener("focusin", onFocus);
  }, []);

  useLayoutEffect(() => {
    const prev = previous.current;
    previous.current = scene;
    if (sameScene(prev, scene)) return;
    const active = document.activeElement;
    const onNothing = active === null || active === document.body;
    const left = lastFocused.current;
    const told = tell(prev, scene, {
      lost: onNothing && left !== null && !left.isConnected,
      idle: onNothing || active === targets.status.current || active === targets.code.current,
    });
    if (told.focus) focusOn(targets, told.focus);
    if (told.say) setSaid((s) => ({ n: (s?.n ?? 0) + 1, text: told.say! }));
  });
  return said;
}

const sameScene = (a: Scene, b: Scene) =>
  a.state === b.state && a.code === b.code && a.status === b.status && a.chat === b.chat;

function focusOn(targets: Targets, target: FocusTarget): void {
  targets[target].current?.focus();
}

function useEndShortcut(end: RefObject<HTMLButtonElement | null>): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== END_SHORTCUT || e.isComposing || e.defaultPrevented || !end.current) return;
      e.preventDefault();
      end.current.focus();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [end]);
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
        <span class="clock" role="timer" title="세션 경과 시간">
          {formatClock(view.now.value - started)}
        </span>
      )}
    </header>
  );
}

function Banner({ blocked, label, children }: { blocked: boolean; label: string; children: ComponentChildren }) {
  const id = useId();
  return (
    <section class={blocked ? "banner blocked" : "banner"} aria-labelledby={id}>
      <h2 class="section-label" id={id}>
        {label}
      </h2>
      {children}
    </section>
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

export const INPUT_FAILURE_LABEL = "조작이 전달되지 않았습니다";

function InputFailureBanner({ view }: Props) {
  const error = view.input_error.value;
  if (error === null) return null;
  // Secure keyboard entry refuses keys whatever the permission says: sending the customer to the
  // permission would have them change what is not wrong.
  const cause = inputFailureCause(error);
  const secure = cause === "secure_input";
  // The desktop's own grant: its text says what to do, and no permission here would help.
  const permission = cause === "permission";
  return (
    <Banner blocked label={INPUT_FAILURE_LABEL}>
      <p class="banner-line" dir="auto">
        {withoutFormat(error)}
      </p>
      {secure && <p class="banner-line">{SECURE_INPUT_HINT}</p>}
      {permission && (
        <p class="banner-line">
          대개 <strong>손쉬운 사용</strong> 권한이 빠진 경우입니다. 켜 두셨더라도 앱을 새로 설치했다면{" "}
          <strong>껐다 다시 켜야</strong> 살아납니다.
        </p>
      )}
      <div class="banner-buttons">
        {permission && (
          <Button kind="ghost" onClick={() => view.open_accessibility_settings()}>
            손쉬운 사용 열기
          </Button>
        )}
        {/* A bare "닫기" would not say what it closes. */}
        <Button kind="ghost" label={`닫기: ${INPUT_FAILURE_LABEL}`} onClick={() => view.dismiss_input_error()}>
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
      {/* The versions come from the network: each is an isolate in the line. */}
      <p class="banner-line" dir="auto">
        새 버전 <bdi>{withoutFormat(update.latest)}</bdi>이 나왔습니다. 현재 버전은 <bdi>{withoutFormat(update.current)}</bdi>
        입니다.{updateTail(update)}
      </p>
      <Button kind="ghost" onClick={() => view.download_update()}>
        새 버전 내려받기
      </Button>
    </Banner>
  );
}

function CodePanel({ view, targets }: Props & { targets: Targets }) {
  const code = view.code.value;
  return (
    <section class="code-panel" aria-labelledby="code-label">
      {/* The code's own name says 접속 코드 already; read once, not twice. */}
      <div class="section-label" id="code-label" aria-hidden="true">
        접속 코드
      </div>
      <h2 class="code" ref={targets.code} tabIndex={-1} aria-label={codeLabel(code)}>
        {formatCode(code)}
      </h2>
      <p class="status" id="session-status" ref={targets.status} tabIndex={-1} dir="auto">
        <StatusText view={view} />
      </p>
    </section>
  );
}

/**
 * The status line, an isolate of its own; in the consent prompt the requester's organisation and name are
 * isolates too, so that a right-to-left name cannot carry the sentence around it along.
 */
function StatusText({ view }: Props) {
  const status = withoutFormat(view.status.value);
  const who = view.requester.value;
  if (view.state.value === "join_request" && who && status === TEXT.join_request_who(who.org, who.name)) {
    return (
      <>
        <bdi>{who.org}</bdi> <bdi>{who.name}</bdi>
        {status.slice(`${who.org} ${who.name}`.length)}
      </>
    );
  }
  return <>{status}</>;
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
        aria-describedby="monitor-hint"
        onChange={(e) => view.select_monitor(Number((e.currentTarget as HTMLSelectElement).value))}
      >
        {monitors.map((m, i) => (
          <option key={m.id} value={String(m.id)}>
            {monitorOptionText(m, i + 1)}
          </option>
        ))}
      </select>
      <span class="hint" id="monitor-hint">
        {monitorHint(monitors.length)}
      </span>
    </div>
  );
}

function Actions({ view, targets }: Props & { targets: Targets }) {
  const state = view.state.value;
  const blocked = view.update.value?.blocked === true;
  const canStart = state === "idle" || state === "ended" || state === "error";
  const canEnd = state === "waiting" || state === "live" || state === "join_request";
  const asking = state === "join_request";
  // While a supporter asks, the row is the question: focus comes to it, never to 접속 승인 itself.
  return (
    <div
      class="actions"
      ref={targets.choices}
      role={asking ? "group" : undefined}
      aria-labelledby={asking ? "session-status join-hint" : undefined}
      tabIndex={asking ? -1 : undefined}
    >
      {asking && (
        <span class="sr-only" id="join-hint">
          {JOIN_CHOICES_HINT}
        </span>
      )}
      {canStart && (
        <Button kind="primary" disabled={blocked} onClick={() => view.start_session()}>
          지원 받기
        </Button>
      )}
      {asking && (
        <Button kind="primary" onClick={() => view.approve_join()}>
          접속 승인
        </Button>
      )}
      {asking && (
        <Button kind="ghost" onClick={() => view.reject_join()}>
          거절
        </Button>
      )}
      {canEnd && (
        <Button kind="danger" shortcut={END_SHORTCUT} buttonRef={targets.end} onClick={() => view.end_session()}>
          즉시 종료
        </Button>
      )}
    </div>
  );
}

function LiveBanner({ view }: Props) {
  if (view.state.value !== "live") return null;
  return <div class="live-banner">원격 제어 진행 중 · 화면이 공유되고 있습니다</div>;
}
