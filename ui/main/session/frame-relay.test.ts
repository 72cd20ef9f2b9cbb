import { describe, expect, it } from "vitest";
import {
  ANSWER_SILENCE_MS, FRAMES_LOW_WATER, FrameRelay, MAX_UNANSWERED, PEER_QUIET_MS, READ_TIMEOUT_MS, REPORT_HELD_MS, STATS_CACHE_MS, UNDELIVERED_WIRE_MS, peerWireMeter, readAnswer,
  type WireMeter,
} from "./frame-relay";
import { CARRY_ON_MS, PAYLOAD_PER_WIRE_BYTE, SAMPLES_STALE_MS } from "./wire-backlog";
import { FakeBridge } from "../../shared/fake";
import { FakeClock, FakeDataChannel, flush } from "./testing/fakes";

type Fault = "reject" | "missing" | "stuck" | "hang" | null;

// The transport takes frames far faster than its wire carries them, so bufferedAmount stays low while
// the transport's own queue grows; its wire counter is what the relay paces on. Each read samples the
// counters afresh, as the browser does once its cache has expired.
function rig({ meter: with_meter = true } = {}) {
  const clock = new FakeClock();
  const bridge = new FakeBridge();
  const ch = new FakeDataChannel("frames");
  ch.readyState = "open";
  let wire = 1_000_000; // what the transport sent before this channel's frames
  let heard = 0;
  let fault: Fault = null;
  let sampled = clock.now();
  let reads = 0;
  // Each read samples the counters a millisecond after it was asked, as getStats does.
  const later = <T>(v: () => T) => new Promise<T>((resolve) => clock.setTimeout(() => resolve(v()), 1));
  const meter: WireMeter = {
    read: () => {
      reads++;
      if (fault === "reject") return later(() => 0).then(() => Promise.reject(new Error("getStats failed")));
      if (fault === "missing") return later(() => null);
      if (fault === "hang") return new Promise(() => {});
      return later(() => {
        if (fault !== "stuck") sampled = clock.now();
        return { at: sampled, sent: wire, heard };
      });
    },
    now: clock.now,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
  };
  const logs: string[] = [];
  const relay = new FrameRelay(ch, bridge, with_meter ? meter : null, (line) => logs.push(line));
  const acks = () => bridge.calls.filter((c) => c.name === "frame_ack").map((c) => c.args?.congested);
  const frame = (bytes: number) => bridge.streams[0].push(new ArrayBuffer(bytes));
  /** The wire carries `payload` bytes of frames (with their packet overhead) now. */
  const carry = (payload: number) => {
    wire += Math.ceil(payload / PAYLOAD_PER_WIRE_BYTE);
  };
  const answer = () => heard++;
  const inject = (f: Fault) => {
    fault = f;
  };
  return { clock, ch, relay, bridge, acks, frame, carry, answer, inject, logs, reads: () => reads };
}

/** A rig whose first samples are in, the wire idle. */
async function started(opts?: { meter?: boolean }) {
  const r = rig(opts);
  await r.clock.advance(2 * STATS_CACHE_MS + 2);
  return r;
}

describe("FrameRelay: congested, as the ack says it", () => {
  it.each([
    // bytes the channel holds right after each send; acks at once, and after the low-buffer event
    ["an empty channel, at once and not congested", [0], [false], [false]],
    ["at the threshold, at once and not congested", [FRAMES_LOW_WATER], [false], [false]],
    ["one byte over, counted; the next low-buffer event acks it congested", [FRAMES_LOW_WATER + 1], [], [true]],
    ["each counted message gets its own congested ack", [100_000, 120_000], [], [true, true]],
    ["a free message behind a counted one waits its turn", [100_000, 1_000], [], [true, false]],
  ])("%s", async (_what, buffered, now, after) => {
    for (const with_meter of [false, true]) {
      const r = await started({ meter: with_meter });
      const messages: ArrayBuffer[] = [];
      for (const b of buffered) {
        r.ch.bufferedAmount = b; // what the channel holds, of this frame and of those before it
        const message = new ArrayBuffer(1000);
        messages.push(message);
        r.bridge.streams[0].push(message);
        r.carry(1000); // the wire keeps up: only the channel's buffer counts
      }
      expect(r.ch.sent).toHaveLength(messages.length);
      r.ch.sent.forEach((sent, i) => expect(sent).toBe(messages[i])); // each message goes on unchanged
      expect(r.acks()).toEqual(now);
      r.ch.bufferedAmount = 0;
      r.ch.buffer_low();
      await r.clock.advance(STATS_CACHE_MS + 1);
      expect(r.acks()).toEqual(after);
      r.ch.buffer_low(); // one ack a message: a later event has none left to give
      await r.clock.advance(STATS_CACHE_MS + 1);
      expect(r.acks()).toEqual(after);
    }
  });

  it("a message held on the channel's buffer alone waits for its event, with no timer spinning meanwhile", async () => {
    const r = await started();
    r.ch.bufferedAmount = FRAMES_LOW_WATER + 1;
    r.frame(1000);
    r.carry(1000);
    await r.clock.advance(REPORT_HELD_MS - 10);
    expect([r.acks(), r.clock.pending]).toEqual([[], 2]); // the next read, and the report of the held ack
    r.ch.bufferedAmount = 0;
    r.ch.buffer_low();
    expect(r.acks()).toEqual([true]);
  });

  it("more than 64 KiB in the transport right after the send is congested too, though the channel's buffer is empty", async () => {
    const r = await started();
    r.frame(50_000);
    expect(r.acks()).toEqual([false]);
    r.frame(50_000);
    expect(r.acks()).toEqual([false]);
    r.carry(100_000);
    await r.clock.advance(STATS_CACHE_MS + 1);
    expect(r.acks()).toEqual([false, true]);
  });
});

describe("FrameRelay: when the acks go", () => {
  it("the channel's low-buffer event alone does not release acks while the wire lags", async () => {
    const r = await started();
    r.frame(300_000);
    r.ch.buffer_low();
    expect(r.acks()).toEqual([]);
    r.carry(300_000);
    await r.clock.advance(STATS_CACHE_MS + 1);
    expect(r.acks()).toEqual([true]);
  });

  it("between two samples, the acks go once the wire's pace has carried the backlog within its limit", async () => {
    const r = await started();
    // A first frame shows the wire's pace: 100 kB carried since the sample before.
    r.frame(100_000);
    r.carry(100_000);
    await r.clock.advance(2);
    expect(r.acks()).toEqual([true]);
    const reads = r.reads();
    // The next is handed before the browser samples anew; at that pace it is within 64 KiB well
    // before the next sample, which is not even asked for.
    r.frame(100_000);
    r.carry(100_000);
    await r.clock.advance(STATS_CACHE_MS - 10);
    expect([r.acks(), r.reads()]).toEqual([[true, true], reads]);
  });

  it("on a slow wire a small frame is acked as not congested, once the wire is nearly free", async () => {
    const r = await started();
    const step = async (payload: number) => {
      r.carry(payload);
      await r.clock.advance(STATS_CACHE_MS + 1);
    };
    r.frame(200_000); // measures the wire at 3 kB a sample
    for (let left = 200_000; left > 0; left -= 3_000) await step(Math.min(left, 3_000));
    expect(r.acks()).toEqual([true]);
    const limit = (3_000 / (STATS_CACHE_MS + 1)) * 100; // 100 ms of this wire
    r.frame(30_000);
    let carried = 0;
    while (r.acks().length === 1) {
      await step(3_000);
      carried += 3_000;
    }
    expect(r.acks()).toEqual([true, false]);
    expect(carried).toBeGreaterThanOrEqual(30_000 - 1.1 * limit);
    expect(carried).toBeLessThanOrEqual(30_000);
  });

  it.each([
    // what the last ack said; the messages held (bytes); the acks once they were held 400 ms
    ["not congested: the oldest held ack goes early, as congested, and the rest wait", false, [98_304, 20_000], [false, true]],
    ["not congested, one held: it goes, as congested", false, [90_000], [false, true]],
    ["congested: the stream loop waits anyway, so nothing goes early", true, [98_304, 20_000], [true]],
  ])("an ack held on the wire is reported before the stream loop gives up: last ack %s", async (_what, last, held, acks) => {
    const r = await started();
    r.ch.bufferedAmount = last ? FRAMES_LOW_WATER + 1 : 0;
    r.frame(1000);
    r.ch.bufferedAmount = 0;
    r.ch.buffer_low();
    r.carry(1000);
    await r.clock.advance(STATS_CACHE_MS + 1);
    expect(r.acks()).toEqual([last]);
    for (const bytes of held) r.frame(bytes); // the wire stands still: a cut, or a very slow link
    await r.clock.advance(REPORT_HELD_MS - 5);
    expect(r.acks()).toEqual([last]);
    await r.clock.advance(10);
    expect(r.acks()).toEqual(acks);
    await r.clock.advance(3 * REPORT_HELD_MS);
    expect(r.acks()).toEqual(acks);
  });

  it("counts only what was handed after the first sample, and stops reading at teardown", async () => {
    const r = rig();
    r.frame(500_000); // before any sample: no estimate yet, the buffer decides
    expect(r.acks()).toEqual([false]);
    await r.clock.advance(2 * STATS_CACHE_MS + 2);
    r.frame(1000);
    expect(r.acks()).toEqual([false, false]);
    r.relay.detach();
    expect(r.clock.pending).toBe(0);
    await flush();
  });
});

describe("FrameRelay: no single signal stalls the stream", () => {
  it.each([
    // the fault; how long until pacing falls back to the channel's buffer (ms after the fault)
    ["getStats rejects", "reject", SAMPLES_STALE_MS],
    ["the transport's counters go missing", "missing", SAMPLES_STALE_MS],
    ["the counters stop moving on (the same sample each time)", "stuck", SAMPLES_STALE_MS],
    ["getStats never answers", "hang", SAMPLES_STALE_MS + READ_TIMEOUT_MS],
  ] as Array<[string, Fault, number]>)("%s: a frame held on the wire alone is acked on the buffer, said once", async (_what, fault, within) => {
    const r = await started();
    r.inject(fault);
    r.frame(300_000); // the wire never shows it: only the fall-back can let it go
    await r.clock.advance(within + 2 * STATS_CACHE_MS);
    expect(r.acks()).toEqual([true]);
    r.frame(1000);
    r.frame(1000);
    expect(r.acks()).toEqual([true, false, false]);
    expect(r.logs).toEqual([expect.stringMatching(/pacing on the channel's buffer alone/)]);
    // When the counters work again, the wire paces again.
    r.inject(null);
    await r.clock.advance(READ_TIMEOUT_MS + 2 * STATS_CACHE_MS);
    r.frame(300_000);
    await r.clock.advance(CARRY_ON_MS);
    expect(r.acks()).toEqual([true, false, false]);
    r.carry(300_000);
    await r.clock.advance(STATS_CACHE_MS + 1);
    expect(r.acks()).toEqual([true, false, false, true]);
    expect(r.logs.length).toBe(1);
  });

  it("a send that throws is still acked on the buffer; a closing channel drops the message without an ack", async () => {
    for (const with_meter of [false, true]) {
      const r = await started({ meter: with_meter });
      r.ch.send = () => {
        throw new Error("send failed");
      };
      r.frame(1);
      await r.clock.advance(STATS_CACHE_MS + 1);
      expect(r.acks()).toEqual([false]);
      r.ch.readyState = "closing";
      r.frame(1);
      await r.clock.advance(STATS_CACHE_MS + 1);
      expect(r.acks()).toEqual([false]);
    }
  });

  it("a frames channel closed without a teardown closes the stream channel: the native loop ends, nothing more is read or acked", async () => {
    const r = await started();
    r.frame(300_000);
    r.ch.remote_close();
    expect(r.bridge.streams[0].closed).toBe(true);
    expect(r.bridge.streams[0].push(new ArrayBuffer(10))).toBe(false);
    r.carry(300_000);
    await r.clock.advance(10 * STATS_CACHE_MS);
    expect(r.acks()).toEqual([]);
    expect(r.clock.pending).toBe(0);
  });
});

describe("FrameRelay: paced on the viewer's delivery answers", () => {
  const answer = (count: number) => {
    const b = new ArrayBuffer(4);
    new DataView(b).setUint32(0, count, true);
    return b;
  };
  // Steps: a frame message handed (the wire keeps up with it), the viewer's answer with a count, any
  // other message from the viewer, time passing with the peer heard from every 500 ms (or silent), and
  // the acks the stream loop has had so far.
  type Step = ["frame"] | ["answer", number] | ["raw", unknown] | ["heard", number] | ["silent", number] | ["acks", boolean[]];
  const F = false;
  const T = true;
  const cases: Array<[string, Step[], { delivery: boolean; answers: number; ignored: number; logs: number }]> = [
    ["a viewer that never answers: every ack goes on the wire, at once",
      [["frame"], ["frame"], ["frame"], ["acks", [F, F, F]]], { delivery: false, answers: 0, ignored: 0, logs: 0 }],
    ["answers from the start: the first is the offer, then each ack waits for its message's answer, in order",
      [["frame"], ["acks", [F]], ["answer", 1], ["frame"], ["frame"], ["heard", 300], ["acks", [F]], ["answer", 2], ["acks", [F, F]],
        ["answer", 3], ["acks", [F, F, F]]], { delivery: true, answers: 3, ignored: 0, logs: 0 }],
    ["acks held before the offer go with it, as far as it counts",
      [["frame"], ["answer", 1], ["frame"], ["frame"], ["frame"], ["answer", 3], ["acks", [F, F, F]], ["answer", 4], ["acks", [F, F, F, F]]],
      { delivery: true, answers: 3, ignored: 0, logs: 0 }],
    ["out of order: a later count lets everything up to it go; the earlier one then changes nothing",
      [["frame"], ["answer", 1], ["frame"], ["frame"], ["answer", 3], ["acks", [F, F, F]], ["answer", 2], ["acks", [F, F, F]]],
      { delivery: true, answers: 3, ignored: 0, logs: 0 }],
    ["duplicated: a count seen before changes nothing",
      [["frame"], ["answer", 1], ["frame"], ["answer", 1], ["acks", [F]], ["answer", 2], ["answer", 2], ["acks", [F, F]]],
      { delivery: true, answers: 4, ignored: 0, logs: 0 }],
    ["missing: an answer lost is covered by the next one's count",
      [["frame"], ["answer", 1], ["frame"], ["frame"], ["heard", 300], ["acks", [F]], ["answer", 3], ["acks", [F, F, F]]],
      { delivery: true, answers: 2, ignored: 0, logs: 0 }],
    ["malformed: text, other sizes, a count of 0 or of a message never sent are ignored and counted",
      [["frame"], ["answer", 1], ["frame"], ["raw", "2"], ["raw", new ArrayBuffer(3)], ["raw", new ArrayBuffer(8)], ["raw", answer(0)], ["raw", answer(3)],
        ["acks", [F]], ["answer", 2], ["acks", [F, F]]], { delivery: true, answers: 2, ignored: 5, logs: 0 }],
    ["malformed answers are no offer: the acks stay on the wire",
      [["frame"], ["raw", answer(7)], ["raw", "1"], ["frame"], ["acks", [F, F]]], { delivery: false, answers: 0, ignored: 2, logs: 0 }],
    ["an answer that is late keeps the early congested ack at 400 ms, and finds nothing more to let go",
      [["frame"], ["answer", 1], ["frame"], ["heard", REPORT_HELD_MS - 10], ["acks", [F]], ["heard", 20], ["acks", [F, T]], ["answer", 2], ["acks", [F, T]],
        ["frame"], ["answer", 3], ["acks", [F, T, F]]], { delivery: true, answers: 3, ignored: 0, logs: 0 }],
    [`a viewer that stops answering: after ${ANSWER_SILENCE_MS} ms with acks waiting, the wire paces for the rest of the session`,
      [["frame"], ["answer", 1], ["frame"], ["heard", REPORT_HELD_MS + 10], ["acks", [F, T]], ["frame"], ["heard", ANSWER_SILENCE_MS - 100], ["acks", [F, T]],
        ["heard", 200], ["acks", [F, T, F]], ["frame"], ["acks", [F, T, F, F]], ["answer", 4], ["frame"], ["acks", [F, T, F, F, F]]],
      { delivery: false, answers: 2, ignored: 0, logs: 1 }],
    ["an outage is no silence: the wait counts only once the peer is heard from again",
      [["frame"], ["answer", 1], ["frame"], ["heard", REPORT_HELD_MS + 10], ["acks", [F, T]], ["frame"], ["silent", 2 * ANSWER_SILENCE_MS],
        ["heard", ANSWER_SILENCE_MS - 600], ["acks", [F, T]], ["heard", 1000], ["acks", [F, T, F]]],
      { delivery: false, answers: 1, ignored: 0, logs: 1 }],
    ["an outage that ends with the answer: delivery pacing goes on",
      [["frame"], ["answer", 1], ["frame"], ["heard", REPORT_HELD_MS + 10], ["frame"], ["silent", 2 * ANSWER_SILENCE_MS], ["heard", 2000],
        ["answer", 3], ["acks", [F, T, F]], ["frame"], ["acks", [F, T, F]], ["answer", 4], ["acks", [F, T, F, F]]],
      { delivery: true, answers: 3, ignored: 0, logs: 0 }],
  ];

  it.each(cases)("%s", async (_what, steps, end) => {
    const r = await started();
    let step = 0;
    for (const s of steps) {
      step++;
      if (s[0] === "frame") {
        r.frame(1000);
        r.carry(1000);
      } else if (s[0] === "answer") r.ch.remote_send(answer(s[1]));
      else if (s[0] === "raw") r.ch.remote_send(s[1]);
      else if (s[0] === "heard" || s[0] === "silent") {
        for (let left = s[1]; left > 0; left -= 500) {
          if (s[0] === "heard") r.answer();
          await r.clock.advance(Math.min(500, left));
        }
      } else expect([step, r.acks()]).toEqual([step, s[1]]);
    }
    expect({ delivery: r.relay.pacedOnDelivery, ...r.relay.answerCounts, logs: r.logs.length }).toEqual(end);
    if (end.logs) expect(r.logs[0]).toMatch(/delivery answers stopped.*pacing on the wire for the rest of the session/);
  });

  it("on a wire whose pace is known, acks go before the answers while what is unanswered is within 150 ms of it", async () => {
    const r = await started();
    r.frame(300_000); // before the offer: measures the wire at 30 kB a sample, about 590 bytes a ms
    for (let left = 300_000; left > 0; left -= 30_000) {
      r.carry(30_000);
      await r.clock.advance(STATS_CACHE_MS + 1);
    }
    r.ch.remote_send(answer(1));
    expect(r.acks()).toEqual([true]);
    const window = (30_000 / (STATS_CACHE_MS + 1)) * UNDELIVERED_WIRE_MS; // about 88 kB
    const hand = async (bytes: number) => {
      r.frame(bytes);
      r.carry(bytes);
      await r.clock.advance(STATS_CACHE_MS + 1);
    };
    await hand(50_000); // on the wire, unanswered 50 kB: within the window, it goes
    expect(r.acks()).toEqual([true, false]);
    await hand(50_000); // unanswered 100 kB: beyond it, the answer decides
    expect([r.acks(), 100_000 > window, 50_000 < window]).toEqual([[true, false], true, true]);
    r.ch.remote_send(answer(2));
    // (the wire's last sample was before the first 50 kB were carried: flagged congested when handed)
    expect(r.acks()).toEqual([true, false, true]);
    expect(r.relay.pacedOnDelivery).toBe(true);
  });

  it("no meter (no getStats), no timers: answers are counted but the buffer alone paces", async () => {
    const r = await started({ meter: false });
    r.frame(1000);
    r.ch.remote_send(answer(1));
    r.frame(1000);
    expect([r.acks(), r.relay.pacedOnDelivery, r.relay.answerCounts]).toEqual([[F, F], false, { answers: 1, ignored: 0 }]);
  });

  it("a viewer that never answers leaves a bounded record behind; a late offer still paces", async () => {
    const r = await started();
    for (let i = 0; i < 3 * MAX_UNANSWERED; i++) r.frame(10);
    expect((r.relay as unknown as { unanswered: unknown[] }).unanswered.length).toBe(MAX_UNANSWERED);
    r.ch.remote_send(answer(3 * MAX_UNANSWERED));
    r.frame(10);
    expect([r.acks().length, r.relay.pacedOnDelivery]).toEqual([3 * MAX_UNANSWERED, true]);
    r.ch.remote_send(answer(3 * MAX_UNANSWERED + 1));
    expect(r.acks().length).toBe(3 * MAX_UNANSWERED + 1);
  });

  it("teardown leaves no timer waiting on an answer", async () => {
    const r = await started();
    r.frame(1000);
    r.ch.remote_send(answer(1));
    r.frame(1000);
    r.carry(1000);
    r.relay.detach();
    expect(r.clock.pending).toBe(0);
  });

  it.each([
    ["a count", answer(258), 258],
    ["the largest count", answer(0xffffffff), 0xffffffff],
    ["text", "1", null],
    ["five bytes", new ArrayBuffer(5), null],
    ["a view, not a buffer", new Uint8Array(4), null],
  ])("readAnswer: %s", (_what, data, count) => {
    expect(readAnswer(data)).toBe(count);
  });

  it("the quiet spell the outage rule waits out is longer than the peer's connectivity checks", () => {
    expect(PEER_QUIET_MS).toBeGreaterThan(2500);
    expect(ANSWER_SILENCE_MS).toBeGreaterThan(PEER_QUIET_MS);
  });
});

describe("FrameRelay teardown", () => {
  it("closes the stream channel, so the page's bridge no longer holds the relay and the shell's sends fail", () => {
    // The bridge's channel table is the real one: a channel left in it keeps its handler, the relay,
    // the data channel and the closed peer alive for as long as the page lives.
    const bridge = new FakeBridge();
    const ch = new FakeDataChannel("frames");
    ch.readyState = "open";
    const relay = new FrameRelay(ch, bridge, null, () => {});
    const id = (relay.stream.toJSON() as { __channel: number }).__channel;
    expect(bridge.pushChannelMessage(id, new ArrayBuffer(8))).toBe(true);
    relay.detach();
    expect([bridge.channel(id), bridge.closedChannels]).toEqual([undefined, [id]]);
    expect(bridge.pushChannelMessage(id, new ArrayBuffer(8))).toBe(false);
    expect(ch.sent.length).toBe(1);
  });
});

describe("peerWireMeter", () => {
  const stats = (reports: object[]) => ({ getStats: async () => ({ forEach: (fn: (r: object) => void) => reports.forEach(fn) }) });
  const timers = new FakeClock();
  it.each([
    ["no transport yet", [{ type: "candidate-pair", responsesReceived: 3 }], null],
    ["the wire from the transport with its time, the peer from its bytes and the connectivity checks", [
      { type: "transport", timestamp: 1234.5, bytesSent: 5000, bytesReceived: 700 },
      { type: "candidate-pair", requestsReceived: 2, responsesReceived: 3 },
      { type: "data-channel", bytesSent: 4000, bytesReceived: 9 },
    ], { at: 1234.5, sent: 5000, heard: 705 }],
    ["a transport without a time is taken as counted now", [{ type: "transport", bytesSent: 10 }], { at: timers.now(), sent: 10, heard: 0 }],
  ])("%s", async (_what, reports, expected) => {
    expect(await peerWireMeter(stats(reports), timers)!.read()).toEqual(expected);
  });

  it("no getStats, no meter", () => {
    expect(peerWireMeter({}, timers)).toBeNull();
  });
});
