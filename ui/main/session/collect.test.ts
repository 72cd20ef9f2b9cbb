import { signal } from "@preact/signals";
import { describe, expect, it } from "vitest";
import { COLLECT_DELAY_MS, collectAfterSessions, pageCollectEnv, type CollectEnv } from "./collect";
import type { SessionState } from "./types";

/** Timers run by hand: `advance(ms)` fires what is due. */
function fakeEnv(withGc = true) {
  let now = 0;
  let next = 1;
  const timers = new Map<number, { at: number; fn: () => void }>();
  const calls: number[] = [];
  const env: CollectEnv = {
    gc: withGc ? () => calls.push(now) : null,
    setTimeout: (fn, ms) => {
      const id = next++;
      timers.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimeout: (h) => void timers.delete(h as number),
  };
  const advance = (ms: number) => {
    const end = now + ms;
    for (;;) {
      const due = [...timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      timers.delete(due[0]);
      now = due[1].at;
      due[1].fn();
    }
    now = end;
  };
  return { env, calls, advance, pending: () => timers.size };
}

describe("a collection after each session", () => {
  // Each case: the states the session goes through, each after `step` ms; when the collections come.
  const cases: Array<{ name: string; states: SessionState[]; step: number; at: number[] }> = [
    { name: "the customer ends a live session", states: ["waiting", "join_request", "live", "ended"], step: 100, at: [300 + COLLECT_DELAY_MS] },
    { name: "the supporter leaves, then the customer ends", states: ["waiting", "join_request", "live", "waiting", "ended"], step: 100, at: [300 + COLLECT_DELAY_MS] },
    { name: "a join is refused", states: ["waiting", "join_request", "waiting"], step: 100, at: [200 + COLLECT_DELAY_MS] },
    { name: "an error ends the session", states: ["waiting", "join_request", "live", "error"], step: 100, at: [300 + COLLECT_DELAY_MS] },
    { name: "no session ever had a peer", states: ["waiting", "ended", "idle", "waiting"], step: 100, at: [] },
    { name: "the next supporter joins before the delay: the collection still comes", states: ["waiting", "join_request", "live", "waiting", "join_request", "live"], step: 200, at: [600 + COLLECT_DELAY_MS] },
    {
      name: "departures within the delay share one collection",
      states: ["waiting", "join_request", "live", "waiting", "join_request", "waiting"],
      step: COLLECT_DELAY_MS / 4,
      at: [(3 * COLLECT_DELAY_MS) / 4 + COLLECT_DELAY_MS],
    },
    {
      name: "two sessions, one collection each",
      states: ["waiting", "join_request", "live", "ended", "waiting", "join_request", "live", "ended"],
      step: COLLECT_DELAY_MS,
      at: [4 * COLLECT_DELAY_MS, 8 * COLLECT_DELAY_MS],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const { env, calls, advance } = fakeEnv();
      const state = signal<SessionState>("idle");
      collectAfterSessions(state, env);
      for (const s of c.states) {
        advance(c.step);
        state.value = s;
      }
      advance(10 * COLLECT_DELAY_MS);
      expect(calls.map((t) => t - c.step)).toEqual(c.at);
    });
  }

  it("does nothing where the web view exposes no gc, and stops when asked", () => {
    const none = fakeEnv(false);
    const state = signal<SessionState>("live");
    collectAfterSessions(state, none.env);
    state.value = "ended";
    expect(none.pending()).toBe(0);

    const some = fakeEnv();
    const s2 = signal<SessionState>("live");
    const stop = collectAfterSessions(s2, some.env);
    s2.value = "ended";
    expect(some.pending()).toBe(1);
    stop();
    expect(some.pending()).toBe(0);
    s2.value = "live";
    s2.value = "ended";
    some.advance(10 * COLLECT_DELAY_MS);
    expect(some.calls).toEqual([]);
  });

  it("finds the page's gc only when it is a function", () => {
    const timers = { setTimeout: globalThis.setTimeout, clearTimeout: globalThis.clearTimeout };
    let called = 0;
    expect(pageCollectEnv({ ...timers, gc: () => called++ } as unknown as typeof globalThis).gc).not.toBeNull();
    expect(pageCollectEnv({ ...timers } as unknown as typeof globalThis).gc).toBeNull();
    expect(pageCollectEnv({ ...timers, gc: "no" } as unknown as typeof globalThis).gc).toBeNull();
    pageCollectEnv({ ...timers, gc: () => called++ } as unknown as typeof globalThis).gc?.();
    expect(called).toBe(1);
  });
});
