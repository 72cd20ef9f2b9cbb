// "input" channel: supporter events go to the native injector unchanged; mouse moves are merged so at
// most one per 8 ms reaches it, and never after a later non-move event.
import type { Bridge } from "../../shared/types";
import { error_text } from "./env";

export const MOVE_FLUSH_MS = 8;

export interface InputRelayHost {
  bridge: Bridge;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: any): void;
  on_failure(text: string): void;
}

export class InputRelay {
  pending_move: unknown = null;
  move_timer: unknown = null;

  constructor(private readonly host: InputRelayHost) {}

  receive(data: unknown): void {
    if (typeof data !== "string") return;
    let event: unknown;
    try {
      event = JSON.parse(data);
    } catch {
      return;
    }
    if (event !== null && typeof event === "object" && (event as { type?: unknown }).type === "mouse_move") {
      this.pending_move = event;
      if (this.move_timer === null) this.move_timer = this.host.setTimeout(() => this.flush(), MOVE_FLUSH_MS);
      return;
    }
    this.flush();
    this.inject(event);
  }

  flush(): void {
    if (this.move_timer !== null) {
      this.host.clearTimeout(this.move_timer);
      this.move_timer = null;
    }
    if (this.pending_move !== null) {
      const move = this.pending_move;
      this.pending_move = null;
      this.inject(move);
    }
  }

  /** Teardown: the pending move is dropped, never injected. */
  cancel(): void {
    if (this.move_timer !== null) {
      this.host.clearTimeout(this.move_timer);
      this.move_timer = null;
    }
    this.pending_move = null;
  }

  private inject(event: unknown): void {
    this.host.bridge.invoke("inject_input", { event }).catch((e) => this.host.on_failure(error_text(e)));
  }
}
