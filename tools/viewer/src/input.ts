// Builders for the input events sent on the "input" channel. Positions are
// fractions of the shown screen, so they do not depend on the canvas scale.

export type MouseButton = "left" | "middle" | "right";

export type RemoteInputEvent =
  | { type: "mouse_move"; x: number; y: number }
  | { type: "mouse_down" | "mouse_up"; x: number; y: number; button: MouseButton }
  | { type: "mouse_wheel"; deltaX: number; deltaY: number; x: number; y: number }
  | ({ type: "key_down" | "key_up" } & KeyFields)
  | { type: "text"; text: string };

/** The fields a key event carries, as a browser's KeyboardEvent names them. */
export interface KeyFields {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export interface Point {
  x: number;
  y: number;
}

export interface BoxLike {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** A keystroke as the page sees it: a KeyboardEvent, or a test's stand-in. */
export interface KeyLike extends KeyFields {
  isComposing?: boolean;
}

const clamp01 = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

/** The pointer position as fractions 0..1 of the element's box, clamped. */
export function normalisedPoint(clientX: number, clientY: number, box: BoxLike): Point {
  return {
    x: box.width > 0 ? clamp01((clientX - box.left) / box.width) : 0,
    y: box.height > 0 ? clamp01((clientY - box.top) / box.height) : 0,
  };
}

export function buttonName(button: number): MouseButton {
  if (button === 1) return "middle";
  if (button === 2) return "right";
  return "left";
}

export const mouseMove = (p: Point): RemoteInputEvent => ({ type: "mouse_move", x: p.x, y: p.y });

export const mouseButton = (type: "mouse_down" | "mouse_up", p: Point, button: number): RemoteInputEvent => ({
  type, x: p.x, y: p.y, button: buttonName(button),
});

const LINE_PIXELS = 16;
const PAGE_PIXELS = 800;

/** Wheel deltas in pixels whatever unit the browser reported them in. */
export function wheel(p: Point, deltaX: number, deltaY: number, deltaMode = 0): RemoteInputEvent {
  const scale = deltaMode === 1 ? LINE_PIXELS : deltaMode === 2 ? PAGE_PIXELS : 1;
  return { type: "mouse_wheel", deltaX: deltaX * scale, deltaY: deltaY * scale, x: p.x, y: p.y };
}

export function keyEvent(type: "key_down" | "key_up", e: KeyLike): RemoteInputEvent {
  return {
    type,
    key: e.key,
    code: e.code,
    ctrlKey: e.ctrlKey,
    altKey: e.altKey,
    shiftKey: e.shiftKey,
    metaKey: e.metaKey,
  };
}

export const textEvent = (text: string): RemoteInputEvent => ({ type: "text", text });

export type KeyAction = { kind: "key" } | { kind: "text"; text: string } | { kind: "ignore" };

/**
 * What a keydown should become. Composition (IME) keystrokes are left to the
 * text path; a character without a physical key code (virtual keyboards)
 * cannot be mapped by code, so it goes as text instead.
 */
export function keyAction(e: KeyLike): KeyAction {
  if (e.isComposing || e.key === "Process" || e.key === "Dead" || e.key === "Unidentified" || e.key === "") {
    return { kind: "ignore" };
  }
  if (e.code === "") {
    const single = [...e.key].length === 1;
    if (single && !e.ctrlKey && !e.altKey && !e.metaKey) return { kind: "text", text: e.key };
    return { kind: "ignore" };
  }
  return { kind: "key" };
}

/** Drops moves that repeat the last position sent; they carry nothing new. */
export class MoveFilter {
  private last: Point | null = null;
  accept(p: Point): boolean {
    if (this.last && this.last.x === p.x && this.last.y === p.y) return false;
    this.last = p;
    return true;
  }
  reset(): void {
    this.last = null;
  }
}
