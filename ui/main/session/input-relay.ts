// "input" channel: supporter events go to the native injector unchanged, in order. Mouse moves are
// merged so at most one per 8 ms reaches it, and never after a later event of another kind; wheel
// events are merged the same way, their deltas summed, since the native side scrolls by the total.
//
// A supporter can send far faster than the desktop takes input, so calls in flight are bounded and a
// short backlog waits behind them; only a flood overflows it. Presses dropped by a flood take their
// releases with them, and a release whose press went through is never dropped, so no key or button
// is left held; a fresh press beyond what can be followed is dropped with its release. From teardown on
// nothing more is posted.
import bounds from "../../shared/input-bounds.json";
import type { Bridge } from "../../shared/types";
import type { DataChannelLike } from "./env";
import { closeChannel, errorText, parseTextMessage } from "./env";

export const MOVE_FLUSH_MS = 8;
/** `inject_input` calls outstanding at once. */
export const MAX_IN_FLIGHT = 16;
/** Events waiting for a free call; beyond this a flood drops its newest events. The same bounds stand
 * at the native input lane (the build reads them from the same file). */
export const MAX_BACKLOG: number = bounds.queued;
/** Presses followed for their releases; no person holds more keys and buttons at once. */
export const MAX_TRACKED: number = bounds.held;

export interface InputRelayHost {
  bridge: Bridge;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: any): void;
  on_failure(text: string): void;
  log(line: string): void;
}

type Kind = "move" | "wheel" | "press" | "release" | "other";

interface Entry {
  event: unknown;
  kind: Kind;
}

/** The calls and backlog of one attached channel; a torn-down attachment posts nothing again. */
class Attachment {
  in_flight = 0;
  readonly backlog: Entry[] = [];
  dropped = 0;
  live = true;
  /** Presses that went through and whose release has not. */
  readonly held = new Set<string>();
  /** Presses a flood dropped: their releases are dropped too. */
  readonly lost = new Set<string>();
}

function kindOf(event: unknown): Kind {
  const type = event !== null && typeof event === "object" ? (event as { type?: unknown }).type : undefined;
  switch (type) {
    case "mouse_move":
      return "move";
    case "mouse_wheel":
      return "wheel";
    case "key_down":
    case "mouse_down":
      return "press";
    case "key_up":
    case "mouse_up":
      return "release";
    default:
      return "other";
  }
}

/**
 * A later move or wheel event taken into the pending one of its kind: a move replaces it, a wheel adds
 * its deltas (at its own position). Null when they cannot be one event; then both go, in order.
 */
function merged(pending: Entry, later: Entry): Entry | null {
  if (pending.kind !== later.kind) return null;
  if (later.kind === "move") return later;
  if (later.kind !== "wheel") return null;
  const a = pending.event as { deltaX?: unknown; deltaY?: unknown };
  const b = later.event as { deltaX?: unknown; deltaY?: unknown };
  if (![a.deltaX, a.deltaY, b.deltaX, b.deltaY].every((d) => typeof d === "number")) return null;
  const deltaX = (a.deltaX as number) + (b.deltaX as number);
  const deltaY = (a.deltaY as number) + (b.deltaY as number);
  // A sum past what JSON carries would turn into null on the way; such events go as they came.
  if (!Number.isFinite(deltaX) || !Number.isFinite(deltaY)) return null;
  return { event: { ...(later.event as object), deltaX, deltaY }, kind: "wheel" };
}

/** Which key or button a press or release is about. */
function controlOf(event: unknown): string {
  const e = event as { type?: unknown; code?: unknown; button?: unknown };
  if (e.type === "key_down" || e.type === "key_up") return `key:${String(e.code)}`;
  return `button:${e.button === "right" || e.button === "middle" ? e.button : "left"}`;
}

export class InputRelay {
  /** The move or wheel event waiting for its flush. */
  private pending: Entry | null = null;
  private timer: unknown = null;
  private ch: DataChannelLike | null = null;
  private attached: Attachment | null = null;

  constructor(private readonly host: InputRelayHost) {}

  /** The pending mouse move, or the pending (merged) wheel event. */
  get pending_move(): unknown {
    return this.pending?.event ?? null;
  }
  get move_timer(): unknown {
    return this.timer;
  }
  get channel(): DataChannelLike | null {
    return this.ch;
  }

  attach(ch: DataChannelLike): void {
    this.ch = ch;
    const attached = new Attachment();
    this.attached = attached;
    ch.addEventListener("message", (ev: { data: unknown }) => {
      if (this.attached === attached) this.receive(ev.data);
    });
  }

  /** Teardown: nothing more is posted; the pending move and the backlog are dropped, the channel closed. */
  detach(): void {
    const attached = this.attached;
    this.attached = null;
    this.cancel_pending();
    if (attached) {
      attached.live = false;
      attached.dropped += attached.backlog.length;
      attached.backlog.length = 0;
      this.report(attached, "at teardown");
    }
    const ch = this.ch;
    this.ch = null;
    closeChannel(ch);
  }

  receive(data: unknown): void {
    if (this.attached === null) return;
    const event = parseTextMessage(data);
    if (event === undefined) return;
    const entry: Entry = { event, kind: kindOf(event) };
    if (entry.kind === "move" || entry.kind === "wheel") {
      this.hold(entry);
      return;
    }
    this.flush();
    this.post(entry);
  }

  /** Keeps a move or wheel event for at most 8 ms, merged with those of its kind right behind it. */
  private hold(entry: Entry): void {
    const into = this.pending === null ? null : merged(this.pending, entry);
    if (into !== null) {
      this.pending = into;
      return;
    }
    // Another kind, or one that cannot merge: what waits goes first.
    this.flush();
    this.pending = entry;
    this.timer = this.host.setTimeout(() => this.flush(), MOVE_FLUSH_MS);
  }

  private flush(): void {
    const pending = this.pending;
    this.cancel_pending();
    if (pending !== null) this.post(pending);
  }

  private cancel_pending(): void {
    if (this.timer !== null) {
      this.host.clearTimeout(this.timer);
      this.timer = null;
    }
    this.pending = null;
  }

  private post(entry: Entry): void {
    const attached = this.attached;
    if (attached === null) return;
    if (!this.admit(attached, entry)) {
      attached.dropped++;
      return;
    }
    if (attached.backlog.length === 0 && attached.in_flight < MAX_IN_FLIGHT) this.inject(attached, entry);
    else attached.backlog.push(entry);
  }

  /** Whether the event may go on; keeps the held and lost presses up to date. */
  private admit(attached: Attachment, entry: Entry): boolean {
    const full = attached.backlog.length >= MAX_BACKLOG;
    switch (entry.kind) {
      case "move":
      case "wheel": {
        // Merged into one of its kind still waiting right before it; order is kept either way.
        const last = attached.backlog[attached.backlog.length - 1];
        const into = last ? merged(last, entry) : null;
        if (into !== null) {
          attached.backlog.pop();
          entry.event = into.event;
          return true;
        }
        return !full;
      }
      case "press": {
        const control = controlOf(entry.event);
        const fresh = !attached.held.has(control);
        // A press goes on only if its release can be let through later, whatever the bound then.
        if (full || (fresh && attached.held.size >= MAX_TRACKED)) {
          // A repeat of a held key still has its release coming; a fresh press loses its pair.
          if (fresh && attached.lost.size < MAX_TRACKED) attached.lost.add(control);
          return false;
        }
        attached.lost.delete(control);
        attached.held.add(control);
        return true;
      }
      case "release": {
        const control = controlOf(entry.event);
        if (attached.lost.delete(control)) return false;
        // Past the bound only by the presses followed, so the backlog stays bounded.
        if (attached.held.delete(control)) return true;
        return !full;
      }
      case "other":
        return !full;
    }
  }

  private inject(attached: Attachment, entry: Entry): void {
    attached.in_flight++;
    this.host.bridge
      .invoke("inject_input", { event: entry.event })
      .catch((e) => {
        // A call the teardown left behind has no banner to show.
        if (attached.live) this.host.on_failure(errorText(e));
      })
      .finally(() => {
        attached.in_flight--;
        if (attached.live) this.drain(attached);
      });
  }

  private drain(attached: Attachment): void {
    while (attached.in_flight < MAX_IN_FLIGHT && attached.backlog.length > 0) this.inject(attached, attached.backlog.shift()!);
    if (attached.backlog.length === 0) this.report(attached, "in a flood");
  }

  /** One line per burst, not per event. */
  private report(attached: Attachment, when: string): void {
    if (attached.dropped === 0) return;
    this.host.log(`input: ${attached.dropped} events dropped ${when}`);
    attached.dropped = 0;
  }
}
