// What a screen reader is told when the session changes, and through which channel. Every change is told
// once: either by moving focus to where it shows (read on every platform, also by the Qt web view, which
// passes focus on but no live-region event) or in the polite live region.
import { hasCode, spokenCode } from "./format";
import type { ChatMessage, SessionState } from "./session/types";

/** The part of the session that is read aloud when it changes. */
export interface Scene {
  state: SessionState;
  code: string;
  status: string;
  chat: readonly ChatMessage[];
}

/** Where focus stood after the window showed the change. */
export interface FocusSituation {
  /** the focused element went away with the change (a pressed button that is no longer offered) */
  lost: boolean;
  /** focus rests on nothing the customer is using: the page itself, the status line or the code */
  idle: boolean;
}

/** "choices": the join request's prompt with 접속 승인 and 거절; never a button by itself. */
export type FocusTarget = "choices" | "code" | "status";

export interface Telling {
  focus: FocusTarget | null;
  /** for the polite live region */
  say: string | null;
}

export const CODE_LABEL = "접속 코드";
export const SUPPORTER = "지원자";

export const codeLabel = (code: string) => `${CODE_LABEL} ${spokenCode(code)}`;

export function tell(prev: Scene, next: Scene, focus: FocusSituation): Telling {
  const statusChanged = next.status !== prev.status;
  const codeArrived = hasCode(next.code) && next.code !== prev.code;
  let target: FocusTarget | null = null;
  if (next.state === "join_request" && prev.state !== "join_request") target = "choices";
  else if (codeArrived && (focus.idle || focus.lost)) target = "code";
  else if (focus.lost) target = "status";

  const parts: string[] = [];
  if (codeArrived && target !== "code") parts.push(`${codeLabel(next.code)}.`);
  // The prompt is the name of the choices; the status line is what focus reads there.
  if (statusChanged && next.status !== "" && target !== "choices" && target !== "status") parts.push(next.status);
  const seen = new Set(prev.chat.map((m) => m.id));
  for (const m of next.chat) if (!m.mine && !seen.has(m.id)) parts.push(`${SUPPORTER}: ${m.text}`);
  return { focus: target, say: parts.length ? parts.join(" ") : null };
}
