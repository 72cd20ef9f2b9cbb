// "tools" channel: pen and laser events go to the overlay window, which is opened on the first one.
// Events are forwarded one at a time so the overlay sees them in arrival order.
import type { Bridge } from "../../shared/types";
import type { DataChannelLike } from "./env";
import { closeChannel, errorText, parseTextMessage } from "./env";
import { RateLimiter } from "./rate-limiter";
import { SerialQueue } from "./serial-queue";

export const OVERLAY_SETTLE_MS = 120;
export const OVERLAY_BACKOFF_MS = 3000;
// What the overlay reads of one pen event (overlay/pen.ts); kept here, as importing it would put the
// overlay's drawing code in a chunk of its own. A test holds the two to the same result.
const PEN_POINTS_READ = 512;
const PEN_ID_UNITS = 64;
/** "#" and six hexadecimal digits: no longer colour can be one the overlay takes. */
const PEN_COLOUR_UNITS = 7;

export interface OverlayHost {
  bridge: Bridge;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  selected_monitor(): number;
  set_status(text: string): void;
}

/**
 * The part of a pen event that the overlay reads, and no more: a supporter's message may carry anything
 * up to the channel's message size, and each emit copies it to another window. Members keep their
 * values, so the overlay judges each event as it would have; what it would ignore becomes null, which
 * it ignores as well.
 */
export function trimPenEvent(value: unknown): unknown {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const ev = value as Record<string, unknown>;
  switch (ev.kind) {
    case "clear":
    case "undo":
    case "laser_hide":
      return { kind: ev.kind };
    case "laser":
      return { kind: "laser", ...numberAt(ev, "x"), ...numberAt(ev, "y"), ...colourOf(ev) };
    case "stroke":
      return {
        kind: "stroke",
        ...(typeof ev.id === "string" ? { id: ev.id.slice(0, PEN_ID_UNITS) } : {}),
        ...colourOf(ev),
        ...numberAt(ev, "width"),
        ...(Array.isArray(ev.points) ? { points: ev.points.slice(0, PEN_POINTS_READ).map(trimPoint) } : {}),
      };
    default:
      return null;
  }
}

function numberAt(ev: Record<string, unknown>, key: string): Record<string, number> {
  const v = ev[key];
  return typeof v === "number" ? { [key]: v } : {};
}

function colourOf(ev: Record<string, unknown>): { color?: string } {
  const c = ev.color;
  return typeof c === "string" && c.length <= PEN_COLOUR_UNITS ? { color: c } : {};
}

/** A point keeps its place in the list, so one bad point still spoils the event as it would have. */
function trimPoint(p: unknown): { x: number | null; y: number | null } | null {
  if (p === null || typeof p !== "object") return null;
  const { x, y } = p as { x?: unknown; y?: unknown };
  return { x: typeof x === "number" ? x : null, y: typeof y === "number" ? y : null };
}

export class OverlayRelay {
  private shown = false;
  private queue = new SerialQueue();
  private backoff_until = 0;
  private readonly limit: RateLimiter;
  private ch: DataChannelLike | null = null;

  constructor(private readonly host: OverlayHost) {
    this.limit = new RateLimiter(240, () => host.now());
  }

  get overlay_shown(): boolean {
    return this.shown;
  }
  get overlay_backoff_until(): number {
    return this.backoff_until;
  }
  get channel(): DataChannelLike | null {
    return this.ch;
  }

  attach(ch: DataChannelLike): void {
    this.ch = ch;
    ch.addEventListener("message", (ev: { data: unknown }) => {
      if (this.ch === ch) this.receive(ev.data);
    });
  }

  /** Teardown: the channel closes, the back-off is cleared and a shown overlay is hidden. */
  detach(): void {
    const ch = this.ch;
    this.ch = null;
    closeChannel(ch);
    this.backoff_until = 0;
    this.hide_if_shown();
  }

  private hide_if_shown(): void {
    // Jobs still queued belong to the old peer; a fresh queue drops them even when nothing was shown.
    if (this.queue.size > 0) this.renew_queue();
    if (!this.shown) return;
    this.shown = false;
    this.renew_queue();
    this.host.bridge.invoke("hide_overlay").catch(() => {});
  }

  private renew_queue(): void {
    this.queue.dispose();
    this.queue = new SerialQueue();
  }

  receive(data: unknown): void {
    if (!this.limit.allow()) return;
    const parsed = parseTextMessage(data);
    if (parsed === undefined) return;
    if (this.host.now() < this.backoff_until) return;
    const event = trimPenEvent(parsed);
    const queue = this.queue;
    queue.push(() => this.forward(queue, event));
  }

  private async forward(queue: SerialQueue, event: unknown): Promise<void> {
    const current = () => queue === this.queue && !queue.is_disposed;
    try {
      if (!this.shown) {
        await this.host.bridge.invoke("show_overlay", { monitorId: this.host.selected_monitor() });
        if (!current()) {
          // Opened for a peer that is gone meanwhile: nobody else would hide it.
          if (!this.shown && this.queue.size === 0) this.host.bridge.invoke("hide_overlay").catch(() => {});
          return;
        }
        this.shown = true;
        await new Promise<void>((resolve) => this.host.setTimeout(resolve, OVERLAY_SETTLE_MS));
        if (!current()) return;
      }
      await this.host.bridge.emitTo("overlay", "pen", event);
    } catch (e) {
      if (!current()) return;
      this.shown = false;
      this.backoff_until = this.host.now() + OVERLAY_BACKOFF_MS;
      this.host.set_status(`화면 표시를 열지 못했습니다: ${errorText(e)}`);
    }
  }
}
