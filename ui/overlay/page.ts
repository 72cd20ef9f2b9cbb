// Wires the overlay's drawing state to its canvas, its window and the "pen" event.
import { apply_pen_event, createOverlayState, type OverlayState } from "./pen";
import { render_overlay, type OverlayContext } from "./render";

export interface OverlayCanvas {
  width: number;
  height: number;
  getContext(kind: "2d"): OverlayContext | null;
}

export interface OverlayWindow {
  readonly innerWidth: number;
  readonly innerHeight: number;
  readonly devicePixelRatio?: number;
  addEventListener(type: "resize", cb: () => void): void;
  requestAnimationFrame(cb: (t: number) => void): number;
}

export interface OverlayPage {
  readonly state: OverlayState;
  apply_pen_event(payload: unknown): void;
  schedule_render(): void;
  render_overlay(): void;
  resize_canvas(): void;
}

export function startOverlayPage(
  canvas: OverlayCanvas,
  win: OverlayWindow,
  listen: (event: string, handler: (payload: unknown) => void) => unknown,
): OverlayPage {
  const state = createOverlayState();
  const ctx = canvas.getContext("2d");
  let pending = false;

  const page: OverlayPage = {
    state,
    apply_pen_event(payload) {
      if (apply_pen_event(state, payload)) page.schedule_render();
    },
    schedule_render() {
      if (pending) return;
      pending = true;
      win.requestAnimationFrame(() => {
        pending = false;
        page.render_overlay();
      });
    },
    render_overlay() {
      if (ctx) render_overlay(ctx, state, canvas.width, canvas.height);
    },
    resize_canvas() {
      const ratio = win.devicePixelRatio || 1;
      canvas.width = Math.round(win.innerWidth * ratio);
      canvas.height = Math.round(win.innerHeight * ratio);
      page.render_overlay();
    },
  };

  win.addEventListener("resize", () => page.resize_canvas());
  page.resize_canvas();
  listen("pen", (payload) => page.apply_pen_event(payload));
  return page;
}
