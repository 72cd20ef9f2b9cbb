// "tools" channel: pen and laser events go to the overlay window, which is opened on the first one.
// Events are forwarded one at a time so the overlay sees them in arrival order.
import type { Bridge } from "../../shared/types";
import type { DataChannelLike } from "./env";
import { close_channel, error_text } from "./env";
import { RateLimiter } from "./rate-limiter";
import { SerialQueue } from "./serial-queue";

export const OVERLAY_SETTLE_MS = 120;
export const OVERLAY_BACKOFF_MS = 3000;

export interface OverlayHost {
  bridge: Bridge;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  selected_monitor(): number;
  set_status(text: string): void;
}

export class OverlayRelay {
  overlay_shown = false;
  overlay_queue = new SerialQueue();
  overlay_backoff_until = 0;
  readonly tools_limit: RateLimiter;
  channel: DataChannelLike | null = null;

  constructor(private readonly host: OverlayHost) {
    this.tools_limit = new RateLimiter(240, () => host.now());
  }

  attach(ch: DataChannelLike): void {
    this.channel = ch;
    ch.addEventListener("message", (ev: { data: unknown }) => {
      if (this.channel === ch) this.receive(ev.data);
    });
  }

  detach(): void {
    const ch = this.channel;
    this.channel = null;
    close_channel(ch);
  }

  clear_backoff(): void {
    this.overlay_backoff_until = 0;
  }

  /** Teardown of the overlay; only a shown overlay is hidden. */
  hide_if_shown(): void {
    // Jobs still queued belong to the old peer; a fresh queue drops them even when nothing was shown.
    if (this.overlay_queue.size > 0) this.renew_queue();
    if (!this.overlay_shown) return;
    this.overlay_shown = false;
    this.renew_queue();
    this.host.bridge.invoke("hide_overlay").catch(() => {});
  }

  private renew_queue(): void {
    this.overlay_queue.dispose();
    this.overlay_queue = new SerialQueue();
  }

  receive(data: unknown): void {
    if (!this.tools_limit.allow()) return;
    if (typeof data !== "string") return;
    let event: unknown;
    try {
      event = JSON.parse(data);
    } catch {
      return;
    }
    if (this.host.now() < this.overlay_backoff_until) return;
    const queue = this.overlay_queue;
    queue.push(() => this.forward(queue, event));
  }

  private async forward(queue: SerialQueue, event: unknown): Promise<void> {
    const current = () => queue === this.overlay_queue && !queue.is_disposed;
    try {
      if (!this.overlay_shown) {
        await this.host.bridge.invoke("show_overlay", { monitorId: this.host.selected_monitor() });
        if (!current()) {
          // Opened for a peer that is gone meanwhile: nobody else would hide it.
          if (!this.overlay_shown && this.overlay_queue.size === 0) this.host.bridge.invoke("hide_overlay").catch(() => {});
          return;
        }
        this.overlay_shown = true;
        await new Promise<void>((resolve) => this.host.setTimeout(resolve, OVERLAY_SETTLE_MS));
        if (!current()) return;
      }
      await this.host.bridge.emitTo("overlay", "pen", event);
    } catch (e) {
      if (!current()) return;
      this.overlay_shown = false;
      this.overlay_backoff_until = this.host.now() + OVERLAY_BACKOFF_MS;
      this.host.set_status(`화면 표시를 열지 못했습니다: ${error_text(e)}`);
    }
  }
}
