// "input" channel: supporter events go to the native injector unchanged; mouse moves are merged so at
// most one per 8 ms reaches it, and never after a later non-move event.
import type { Bridge } from "./bridge-types";
import type { DataChannelLike } from "./env";
import { close_channel, error_text, parse_text_message } from "./env";

export const MOVE_FLUSH_MS = 8;

export interface InputRelayHost {
  bridge: Bridge;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: any): void;
  on_failure(text: string): void;
}

export class InputRelay {
  private move: unknown = null;
  private timer: unknown = null;
  private channel_: DataChannelLike | null = null;

  constructor(private readonly host: InputRelayHost) {}

  get pending_move(): unknown {
    return this.move;
  }
  get move_timer(): unknown {
    return this.timer;
  }
  get channel(): DataChannelLike | null {
    return this.channel_;
  }

  attach(ch: DataChannelLike): void {
    this.channel_ = ch;
    ch.addEventListener("message", (ev: { data: unknown }) => {
      if (this.channel_ === ch) this.receive(ev.data);
    });
  }

  /** Teardown: the pending move is dropped, never injected, and the channel is closed. */
  detach(): void {
    this.cancel_move();
    const ch = this.channel_;
    this.channel_ = null;
    close_channel(ch);
  }

  receive(data: unknown): void {
    const event = parse_text_message(data);
    if (event === undefined) return;
    if (event !== null && typeof event === "object" && (event as { type?: unknown }).type === "mouse_move") {
      this.move = event;
      if (this.timer === null) this.timer = this.host.setTimeout(() => this.flush(), MOVE_FLUSH_MS);
      return;
    }
    this.flush();
    this.inject(event);
  }

  private flush(): void {
    const move = this.move;
    this.cancel_move();
    if (move !== null) this.inject(move);
  }

  private cancel_move(): void {
    if (this.timer !== null) {
      this.host.clearTimeout(this.timer);
      this.timer = null;
    }
    this.move = null;
  }

  private inject(event: unknown): void {
    this.host.bridge.invoke("inject_input", { event }).catch((e) => this.host.on_failure(error_text(e)));
  }
}
