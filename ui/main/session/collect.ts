// What an ended session drops (its frames' buffers, its channels' messages, its peer's objects) holds
// native memory of the web view that the JS heap does not count. Whatever outlives V8's young
// collections waits for a full one, and with a heap of 1.5 MB V8 sees no reason for one: the
// renderer grew with every session (measured: the main page's renderer +14 MB in 100 sessions, +3 MB
// with a collection after each). So once a session's peer is gone the page asks for one full
// collection, where the web view exposes it.
import { effect, type ReadonlySignal } from "@preact/signals";
import type { SessionState } from "./types";

/** After the peer's teardown, so that its close has run and nothing of it is still referenced. */
export const COLLECT_DELAY_MS = 1000;

export interface CollectEnv {
  /** V8's full collection (exposed by `--js-flags=--expose-gc`); null where the web view has none. */
  gc: (() => void) | null;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** The page's own gc where the shell exposed it, and its timers. */
export function pageCollectEnv(w: typeof globalThis = globalThis): CollectEnv {
  const gc = (w as { gc?: unknown }).gc;
  return {
    gc: typeof gc === "function" ? () => (gc as () => void).call(w) : null,
    setTimeout: (fn, ms) => w.setTimeout(fn, ms),
    clearTimeout: (h) => w.clearTimeout(h as number),
  };
}

// The states in which a session's peer exists (asked for, or sharing).
const HAS_PEER: ReadonlySet<SessionState> = new Set(["join_request", "live"]);

/**
 * Collects once, COLLECT_DELAY_MS after the state leaves a state with a peer (the supporter left, the
 * customer ended, a join refused, an error). Departures while one is pending share it; a session that
 * starts meanwhile does not cancel it (it takes about 2 ms, at most 6 in 20 tries). Returns the stop.
 */
export function collectAfterSessions(state: ReadonlySignal<SessionState>, env: CollectEnv): () => void {
  const gc = env.gc;
  if (!gc) return () => {};
  let previous = state.peek();
  let timer: unknown = null;
  const stopEffect = effect(() => {
    const now = state.value;
    const left = HAS_PEER.has(previous) && !HAS_PEER.has(now);
    previous = now;
    if (left && timer === null) {
      timer = env.setTimeout(() => {
        timer = null;
        gc();
      }, COLLECT_DELAY_MS);
    }
  });
  return () => {
    stopEffect();
    if (timer !== null) env.clearTimeout(timer);
    timer = null;
  };
}
