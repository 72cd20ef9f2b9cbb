import { describe, expect, it } from "vitest";
import {
  BACKLOG_WIRE_MS, CARRY_ON_MS, MAX_BACKLOG, MIN_BACKLOG, PAYLOAD_PER_WIRE_BYTE, RATE_WINDOW_MS, SAMPLES_STALE_MS,
  STALE_BACKLOG_MS, WireBacklog,
} from "./wire-backlog";

// A script of what happens: frames handed to the channel, and samples of the transport's counters
// (the payload the wire carried since the last sample, whether the peer was heard from, and the
// channel's own buffer at that moment). Times in ms; the first sample is at 0.
type Step =
  | { hand: number; at: number }
  | { carried: number; at: number; heard?: boolean; buffered?: number };

const hand = (at: number, bytes: number): Step => ({ hand: bytes, at });
const sample = (at: number, carried = 0, heard = false, buffered = 0): Step => ({ carried, at, heard, buffered });
/** Samples every 50 ms from `from` to `to`, each with what the wire carried in it. */
function samples(from: number, to: number, carried = 0, heard = false): Step[] {
  const out: Step[] = [];
  for (let at = from; at <= to; at += 50) out.push(sample(at, carried, heard));
  return out;
}

function run(steps: Step[]): WireBacklog {
  const w = new WireBacklog();
  let sent = 1_000_000; // what the transport sent before this channel's frames
  let heard = 0;
  w.reading({ at: 0, sent, heard }, 0);
  for (const s of steps) {
    if ("hand" in s) w.handed(s.at, s.hand);
    else {
      sent += Math.ceil(s.carried / PAYLOAD_PER_WIRE_BYTE);
      if (s.heard) heard++;
      w.reading({ at: s.at, sent, heard }, s.buffered ?? 0);
    }
  }
  return w;
}

describe("WireBacklog: what the transport still holds", () => {
  it.each([
    // steps; the time asked; the backlog (within the rounding of the wire's bytes)
    ["nothing is counted before the first sample", [], 0, 0, "before"],
    ["what is handed waits until the wire is seen to carry it", [hand(10, 200_000)], 10, 200_000],
    ["a sample shows what the wire carried", [hand(10, 200_000), sample(50, 100_000)], 50, 100_000],
    // The wire carried 100 kB in the 50 ms since the sample before: at least 2,000 bytes a ms.
    ["between samples the backlog drains at the pace the wire has shown", [hand(10, 200_000), sample(50, 100_000)], 70, 60_000],
    ["but no further than a while past the last sample", [hand(10, 900_000), sample(50, 100_000)], 50 + 3 * CARRY_ON_MS, 800_000 - 2000 * CARRY_ON_MS],
    ["a frame handed after the sample does not drain before it was handed", [hand(10, 100_000), sample(50, 100_000), hand(90, 60_000)], 90, 60_000],
    ["a wire that had bytes throughout the last interval and moved none carries nothing until the next sample",
      [hand(10, 300_000), sample(50, 100_000), sample(100, 0)], 140, 200_000],
    ["a sample seen again changes nothing", [hand(10, 200_000), sample(50, 100_000), sample(50, 100_000)], 50, 100_000],
  ] as Array<[string, Step[], number, number, string?]>)("%s", (_what, steps, at, backlog, before) => {
    const w = new WireBacklog();
    if (before) {
      w.handed(0, 500_000);
      expect(w.backlog(at)).toBe(0);
      return;
    }
    expect(Math.abs(run(steps).backlog(at) - backlog)).toBeLessThanOrEqual(4);
  });

  it.each([
    // steps; whether the counters still describe the wire at the time asked
    ["no sample yet", null, 0, false],
    ["a fresh sample", [sample(50)], 60, true],
    ["samples that stopped coming", [sample(50)], 50 + SAMPLES_STALE_MS + 1, false],
  ] as Array<[string, Step[] | null, number, boolean]>)("usable: %s", (_what, steps, at, usable) => {
    expect((steps ? run(steps) : new WireBacklog()).usable(at)).toBe(usable);
  });

  it.each([
    // what happens to the counters after a backlog of 300 kB was counted; the backlog after
    ["the first sample after the counters were gone starts afresh", sample(100 + SAMPLES_STALE_MS + 50, 0), 0],
    ["a counter that went back (a new transport) starts afresh", { carried: -2_000_000, at: 150 }, 0],
  ] as Array<[string, Step, number]>)("%s", (_what, step, after) => {
    const w = run([hand(10, 300_000), sample(50, 0), step]);
    expect(w.backlog((step as { at: number }).at)).toBe(after);
  });
});

describe("WireBacklog: a wire that stands still", () => {
  it.each([
    // ms the peer is silent with the wire still, then ms it answers with the wire still; the backlog
    // after the silence, and after the answers
    ["a backlog the wire has not moved for a second while the peer answers is let go", 0, STALE_BACKLOG_MS + 100, 300_000, 0],
    ["but not before the wire stood still that long", 0, STALE_BACKLOG_MS / 2, 300_000, 300_000],
    ["a silent peer holds it however long the wire stands still", 10 * STALE_BACKLOG_MS, 0, 300_000, 300_000],
    ["once the peer answers again, a still wire is a stale estimate after all", 10 * STALE_BACKLOG_MS, 2 * STALE_BACKLOG_MS, 300_000, 0],
  ])("%s", (_what, silent, answers, after_silence, after_answers) => {
    const start = [hand(10, 300_000), ...samples(50, 50 + silent)];
    const quiet = run(start);
    const end = 50 + silent;
    expect(quiet.backlog(end)).toBe(after_silence);
    const answered = run([...start, ...samples(end + 50, end + answers, 0, true)]);
    expect(answered.backlog(end + answers)).toBe(after_answers);
  });

  it("answers to the last bytes before a cut, coming in as the wire stops, do not count as a live peer", () => {
    const w = run([hand(10, 300_000), ...samples(50, 250, 0, true), ...samples(300, 10 * STALE_BACKLOG_MS)]);
    expect(w.backlog(10 * STALE_BACKLOG_MS)).toBe(300_000);
  });

  it("the channel's own buffer not yet empty keeps a still estimate", () => {
    const steps = [hand(10, 300_000), ...samples(50, STALE_BACKLOG_MS + 300, 0, true).map((s) => ({ ...s, buffered: 1 }))];
    expect(run(steps).backlog(STALE_BACKLOG_MS + 300)).toBe(300_000);
  });

  it("a backlog held through an outage is carried once the wire moves again, and its limit is the least", () => {
    // A paced wire, then 5 s in which nothing moves or comes back, then the wire carries again.
    const paced = [hand(10, 10_000_000), ...samples(50, 1000, 30_000)];
    const cut = samples(1050, 6000);
    const w = run([...paced, ...cut]);
    const held = w.backlog(6000);
    expect(held).toBeGreaterThan(9_000_000);
    expect(w.backlog(6000 + CARRY_ON_MS)).toBe(held); // no pace to carry it on
    expect(w.limit).toBe(MIN_BACKLOG);
    const restored = run([...paced, ...cut, sample(6050, held - MIN_BACKLOG)]);
    expect(restored.backlog(6050)).toBeLessThanOrEqual(restored.limit);
  });
});

describe("WireBacklog: the limit follows the wire's pace", () => {
  const per_ms = (per_sample: number) => per_sample / 50;
  it.each([
    // payload the wire carries per 50 ms sample while a large backlog waits; the limit it gives
    ["unmeasured: 64 KiB", 0, 0, MAX_BACKLOG],
    ["a fast wire keeps 64 KiB", 200_000, 4 * RATE_WINDOW_MS, MAX_BACKLOG],
    ["a slow wire allows what it carries in the set time", 3_000, 4 * RATE_WINDOW_MS, per_ms(3_000) * BACKLOG_WIRE_MS],
    ["a very slow one, the least backlog", 100, 4 * RATE_WINDOW_MS, MIN_BACKLOG],
  ])("%s", (_what, per_sample, ms, limit) => {
    const w = run([hand(10, 10_000_000), ...(ms ? samples(50, 50 + ms, per_sample) : [])]);
    // Within a tenth: the first interval's bound counts from the handing, not from the sample.
    expect(Math.abs(w.limit - limit)).toBeLessThanOrEqual(limit / 10);
  });

  it("time in which the wire ran dry does not count as its pace", () => {
    // Small frames, each carried within its own interval: the wire was idle most of the time.
    const steps: Step[] = [];
    for (let i = 0; i < 20; i++) steps.push(hand(50 * i + 45, 1_000), sample(50 * i + 50, 1_000));
    expect(run(steps).limit).toBe(MAX_BACKLOG);
  });
});

describe("WireBacklog.timeUntil", () => {
  // 200 kB handed at 10; by the sample at 50 the wire carried 100 kB: 2,000 bytes a ms at least.
  const base = [hand(10, 200_000), sample(50, 100_000)];
  it.each([
    // steps; bytes to reach; at; the wait (null: only a new sample can tell)
    ["already within", base, 100_000, 50, 0],
    ["at the pace the wire has shown", base, 50_000, 50, 25],
    ["beyond what may be carried on past the sample", [hand(10, 900_000), sample(50, 100_000)], 0, 50, null],
    ["no pace known", [hand(10, 200_000)], 0, 10, null],
  ] as Array<[string, Step[], number, number, number | null]>)("%s", (_what, steps, bytes, at, wait) => {
    const got = run(steps).timeUntil(bytes, at);
    if (wait === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(wait, 3);
  });
});

describe("WireBacklog: samples paused on a still wire", () => {
  it("pauses only once nothing is queued or pending", () => {
    const busy = run([hand(10, 200_000), ...samples(50, 100, 10_000)]);
    expect(busy.pause(110)).toBe(false);
    const empty = run([hand(10, 20_000), sample(50, 20_000)]);
    expect(empty.pause(60)).toBe(true);
    expect(empty.usable(60 + 10 * SAMPLES_STALE_MS)).toBe(true);
  });

  it("a frame handed during the pause counts in full until a sample, which carries on from the last one", () => {
    const w = run([hand(10, 20_000), sample(50, 20_000)]);
    expect(w.pause(60)).toBe(true);
    const later = 60 + 10 * SAMPLES_STALE_MS;
    w.handed(later, 300_000);
    expect(w.backlog(later + 5)).toBe(300_000);
    // A sample long after the last: what the wire carried of the frame is taken off, the rest stays.
    const sent = 1_000_000 + Math.ceil(20_000 / PAYLOAD_PER_WIRE_BYTE) + Math.ceil(100_000 / PAYLOAD_PER_WIRE_BYTE);
    w.reading({ at: later + 10, sent, heard: 0 }, 0);
    expect(w.isPaused).toBe(false);
    expect(w.backlog(later + 10)).toBeGreaterThan(199_000);
    expect(w.backlog(later + 10)).toBeLessThanOrEqual(200_000);
  });

  it("a failed read after the pause leaves the samples as stale as their age", () => {
    const w = run([hand(10, 20_000), sample(50, 20_000)]);
    w.pause(60);
    w.endPause();
    expect(w.usable(60 + 2 * SAMPLES_STALE_MS)).toBe(false);
  });
});
