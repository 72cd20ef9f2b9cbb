// Wires the overlay's drawing state to its canvas, its window and the "pen" event.
import { OverlayPainter, type LayerCanvas, type PainterEnv } from "./painter";
import { apply_pen_event, createOverlayState, type OverlayState } from "./pen";

export type OverlayCanvas = LayerCanvas;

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
  /** Paints one frame's worth; asks for another frame while work is left. */
  render_overlay(): void;
  resize_canvas(): void;
}

/** Layers are canvases of the page's own document. */
export function pageLayers(doc: Document): PainterEnv {
  return {
    createLayer(width, height) {
      const c = doc.createElement("canvas");
      c.width = width;
      c.height = height;
      return c as unknown as LayerCanvas;
    },
  };
}

export function startOverlayPage(
  canvas: OverlayCanvas,
  win: OverlayWindow,
  listen: (event: string, handler: (payload: unknown) => void) => unknown,
  layers: PainterEnv,
): OverlayPage {
  const state = createOverlayState();
  const ctx = canvas.getContext("2d");
  const painter = ctx ? new OverlayPainter(canvas, ctx, layers) : null;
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
      if (painter?.paint(state)) page.schedule_render();
    },
    resize_canvas() {
      const ratio = win.devicePixelRatio || 1;
      canvas.width = Math.round(win.innerWidth * ratio);
      canvas.height = Math.round(win.innerHeight * ratio);
      painter?.resize();
      page.render_overlay();
    },
  };

  win.addEventListener("resize", () => page.resize_canvas());
  page.resize_canvas();
  listen("pen", (payload) => page.apply_pen_event(payload));
  return page;
}
