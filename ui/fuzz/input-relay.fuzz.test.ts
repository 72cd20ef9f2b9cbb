// The input relay's classification under any stream of supporter events and any pace of the native
// side: order is kept, a move never overtakes a later event, calls in flight stay bounded, a release
// whose press went through is never dropped, and nothing is posted after teardown.
import fc from "fast-check";
import { describe } from "vitest";
import { InputRelay, MAX_IN_FLIGHT } from "../main/session/input-relay";
import { FakeClock, FakeDataChannel, flush } from "../main/session/testing/fakes";
import { FakeBridge } from "../shared/fake";
import { anyNumber, fuzzIt } from "./fuzz";

const code = fc.constantFrom("ShiftLeft", "KeyA", "ControlLeft", "Enter", "");
const button = fc.constantFrom("left", "right", "middle", "back", undefined);
const event = fc.oneof(
  { weight: 3, arbitrary: fc.record({ type: fc.constant("mouse_move"), x: anyNumber, y: anyNumber }) },
  { weight: 2, arbitrary: fc.record({ type: fc.constantFrom("key_down", "key_up"), code, key: fc.constant("a") }) },
  { weight: 2, arbitrary: fc.record({ type: fc.constantFrom("mouse_down", "mouse_up"), button, x: anyNumber, y: anyNumber }) },
  { weight: 1, arbitrary: fc.record({ type: fc.constantFrom("mouse_wheel", "text", "", "key_press"), text: fc.string() }) },
  { weight: 1, arbitrary: fc.anything() },
);
type Step =
  | { kind: "event"; event: unknown; raw: boolean }
  | { kind: "answer"; count: number; fail: boolean }
  | { kind: "time"; ms: number }
  | { kind: "flood"; event: unknown; count: number };
const step: fc.Arbitrary<Step> = fc.oneof(
  { weight: 8, arbitrary: fc.record({ kind: fc.constant("event" as const), event, raw: fc.boolean() }) },
  { weight: 3, arbitrary: fc.record({ kind: fc.constant("answer" as const), count: fc.integer({ min: 1, max: 40 }), fail: fc.boolean() }) },
  { weight: 2, arbitrary: fc.record({ kind: fc.constant("time" as const), ms: fc.integer({ min: 0, max: 30 }) }) },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant("flood" as const), event, count: fc.integer({ min: 1, max: 400 }) }) },
);

type Kind = "move" | "press" | "release" | "other";
function kindOf(e: unknown): Kind {
  const t = e !== null && typeof e === "object" ? (e as { type?: unknown }).type : undefined;
  if (t === "mouse_move") return "move";
  if (t === "key_down" || t === "mouse_down") return "press";
  if (t === "key_up" || t === "mouse_up") return "release";
  return "other";
}
function controlOf(e: unknown): string {
  const x = e as { type: string; code?: unknown; button?: unknown };
  if (x.type.startsWith("key")) return `key:${String(x.code)}`;
  return `button:${x.button === "right" || x.button === "middle" ? x.button : "left"}`;
}

describe("input relay", () => {
  fuzzIt(
    "keeps order and bounds and never drops a release whose press went through",
    "input-relay",
    () =>
      fc.asyncProperty(fc.array(step, { maxLength: 80 }), async (steps) => {
        const clock = new FakeClock();
        const bridge = new FakeBridge();
        const answers: Array<(ok: boolean) => void> = [];
        let inFlight = 0;
        let detached = false;
        const posted: Array<{ seq: number; event: unknown }> = [];
        bridge.on("inject_input", (args) => {
          if (detached) throw new Error("posted after teardown");
          const event = (args as { event: { seq?: number } }).event;
          const seq = typeof event === "object" && event !== null && typeof event.seq === "number" ? event.seq : -1;
          posted.push({ seq, event });
          inFlight++;
          if (inFlight > MAX_IN_FLIGHT) throw new Error(`${inFlight} calls in flight`);
          return new Promise((resolve, reject) =>
            answers.push((ok) => {
              inFlight--;
              if (ok) resolve(null);
              else reject("입력 실패");
            }),
          );
        });
        const relay = new InputRelay({
          bridge,
          setTimeout: clock.setTimeout,
          clearTimeout: clock.clearTimeout,
          on_failure: () => {},
          log: () => {},
        });
        const ch = new FakeDataChannel("input");
        relay.attach(ch);
        ch.remote_open();
        const sent: unknown[] = [];
        const send = (e: unknown, raw: boolean) => {
          // Every object carries its place in the stream, so that what was posted can be traced back.
          const tagged = e !== null && typeof e === "object" && !Array.isArray(e) ? { ...e, seq: sent.length } : e;
          sent.push(tagged);
          ch.remote_send(raw ? tagged : JSON.stringify(tagged));
        };
        const answer = async (count: number, fail: boolean) => {
          for (let i = 0; i < count && answers.length > 0; i++) answers.shift()!(!fail);
          await flush(1);
        };
        for (const s of steps) {
          if (s.kind === "event") send(s.event, s.raw);
          else if (s.kind === "flood") for (let i = 0; i < s.count; i++) send(s.event, false);
          else if (s.kind === "answer") await answer(s.count, s.fail);
          else await clock.advance(s.ms);
        }
        // Drain: the moves' timer runs out, the native side answers everything.
        await clock.advance(20);
        while (answers.length > 0) await answer(answers.length, false);

        // Order: what was posted is a subsequence of what was sent (moves merged into later ones).
        let last = -1;
        for (const p of posted) {
          if (p.seq < 0) continue; // a number or a text: nothing to trace it by
          if (!(p.seq > last)) throw new Error(`event ${p.seq} posted after ${last}`);
          last = p.seq;
        }
        const postedSeqs = new Set(posted.map((p) => p.seq));
        // Releases: one whose press went through (and was not released since) is posted.
        const held = new Set<string>();
        for (let seq = 0; seq < sent.length; seq++) {
          const e = sent[seq];
          if (typeof e !== "object" || e === null) continue;
          const kind = kindOf(e);
          if (kind !== "press" && kind !== "release") continue;
          const control = controlOf(e);
          if (kind === "press" && postedSeqs.has(seq)) held.add(control);
          if (kind === "release" && held.has(control)) {
            if (!postedSeqs.has(seq)) throw new Error(`release ${seq} (${control}) of a press that went through was dropped`);
            held.delete(control);
          } else if (kind === "release" && postedSeqs.has(seq)) held.delete(control);
        }
        relay.detach();
        detached = true;
        send({ type: "key_down", code: "KeyA" }, false);
        await clock.advance(20);
      }),
      [
        [[{ kind: "event", event: { type: "key_down", code: "ShiftLeft" }, raw: false }, { kind: "flood", event: { type: "text", text: "x" }, count: 400 }, { kind: "event", event: { type: "key_up", code: "ShiftLeft" }, raw: false }]],
        [[{ kind: "event", event: { type: "mouse_down", button: "left", x: 0.5, y: 0.5 }, raw: false }, { kind: "flood", event: { type: "mouse_move", x: 0.1, y: 0.1 }, count: 300 }, { kind: "time", ms: 9 }, { kind: "event", event: { type: "mouse_up", button: "left", x: 0.5, y: 0.5 }, raw: false }]],
    ],
  );
});
