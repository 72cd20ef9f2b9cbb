// Display forms of the main window's values.
import type { MonitorInfo, Permissions, UpdateInfo } from "./session/types";

const pad2 = (n: number) => String(n).padStart(2, "0");

/** mm:ss, or h:mm:ss from the first hour on. */
export function formatClock(elapsedMs: number): string {
  const s = Number.isFinite(elapsedMs) ? Math.max(0, Math.floor(elapsedMs / 1000)) : 0;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(sec)}` : `${pad2(m)}:${pad2(sec)}`;
}

/** The first eight-digit run split into two groups where it stands; the text around it stays as it is. */
export function formatCode(code: string): string {
  return code.replace(/([0-9]{4})([0-9]{4})/, "$1 $2");
}

/** True once the server has issued a code: it holds a run of eight digits. */
export function hasCode(code: string): boolean {
  return EIGHT_DIGITS.test(code);
}

const EIGHT_DIGITS = /[0-9]{8}/;

/** The code as a screen reader reads it: digit by digit, so that 4821 is never read as a number. */
export function spokenCode(code: string): string {
  const run = EIGHT_DIGITS.exec(code);
  if (run) return [...run[0]].join(" ");
  return /^-*$/.test(code) ? "없음" : code;
}

export function monitorOptionText(m: MonitorInfo, position: number): string {
  let text = `화면 ${position} · ${m.width}×${m.height}`;
  if (m.is_primary) text += " · 주 모니터";
  if (m.name) text += ` · ${m.name}`;
  return text;
}

export function monitorHint(count: number): string {
  return count <= 1
    ? "화면 수 만큼 목록에 나타납니다."
    : "지원자에게 보여줄 화면을 고르세요. 접속이 시작된 뒤에는 바꿀 수 없습니다.";
}

export type PermissionButton = "screen" | "input" | "restart";

export interface PermissionVariant {
  text: string;
  buttons: PermissionButton[];
  extra: string | null;
}

const RESTART_NOTE = "화면 기록은 앱을 다시 시작해야 반영됩니다.";

/** The permission banner's content, or null when it is not shown. */
export function permissionVariant(p: Permissions | null): PermissionVariant | null {
  if (!p || !p.applicable || (p.screen && p.input)) return null;
  if (!p.screen && !p.input)
    return {
      text: "화면 기록과 손쉬운 사용을 켜야 화면이 보이고 조작이 됩니다.",
      buttons: ["screen", "input", "restart"],
      extra: RESTART_NOTE,
    };
  if (!p.input)
    return {
      text: "손쉬운 사용을 켜야 지원자가 마우스·키보드를 쓸 수 있습니다.",
      buttons: ["input"],
      extra: null,
    };
  return {
    text: "화면 기록을 켜야 지원자에게 화면이 보입니다.",
    buttons: ["screen", "restart"],
    extra: RESTART_NOTE,
  };
}

export function updateLine(u: UpdateInfo): string {
  return `새 버전 ${u.latest}이 나왔습니다. 현재 버전은 ${u.current}입니다.` + updateTail(u);
}

export function updateTail(u: UpdateInfo): string {
  return u.blocked ? " 이 버전으로는 지원을 시작할 수 없습니다. 설치한 뒤 프로그램을 다시 실행해 주세요." : " 설치를 권장합니다.";
}

/** The agent's own refusal of keys while secure keyboard entry is on (native `inject_input`). */
export const SECURE_INPUT_REFUSAL =
  "보안 입력 중이라 원격 키보드 입력이 전달되지 않습니다. 이 부분은 직접 입력해 주세요.";

/** The agent's refusals on a Wayland desktop whose customer shared the screen without remote control
 * (native `input_refusal`): the text says what to do, and no permission of this computer would help. */
export const DESKTOP_GRANT_REFUSALS = [
  "화면 공유를 허락할 때 원격 조작을 허용하지 않아 지원자의 키보드 입력이 전달되지 않습니다. 원격 조작이 필요하면 지원을 다시 시작하고 데스크톱의 공유 창에서 원격 조작을 허용해 주세요.",
  "화면 공유를 허락할 때 원격 조작을 허용하지 않아 지원자의 마우스 입력이 전달되지 않습니다. 원격 조작이 필요하면 지원을 다시 시작하고 데스크톱의 공유 창에서 원격 조작을 허용해 주세요.",
];

/** Why input did not arrive, as far as the failure's text tells: secure input, the desktop's grant, or
 * (usually) the permission. */
export type InputFailureCause = "secure_input" | "desktop_grant" | "permission";

export function inputFailureCause(text: string): InputFailureCause {
  if (text === SECURE_INPUT_REFUSAL) return "secure_input";
  return DESKTOP_GRANT_REFUSALS.includes(text) ? "desktop_grant" : "permission";
}

export const SECURE_INPUT_HINT =
  "손쉬운 사용 권한과는 상관없습니다. 암호 입력란처럼 보안 입력을 켠 곳에서만 막히고, 그곳을 벗어나면 다시 전달됩니다.";
