// "tools" channel: pen and laser events go to the overlay window, which is opened on the first one.
// Events are forwarded one at a time so the overlay sees them in arrival order.
import type { Bridge } from "../../shared/types";
import type { DataChannelLike } from "./env";
import { closeChannel, errorText, parseTextMessage } from "./env";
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
    const event = parseTextMessage(data);
    if (event === undefined) return;
    if (this.host.now() < this.backoff_until) return;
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
