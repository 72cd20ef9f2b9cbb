import { describe, expect, it } from "vitest";
import { BACKLOG_WIRE_MS, FRAMES_LOW_WATER, FrameRelay, HELD_POLL_MS, MIN_BACKLOG, PAYLOAD_PER_WIRE_BYTE, RATE_WINDOW_MS, SLOW_DRAIN_MS, STALE_BACKLOG_MS, WIRE_POLL_MS, peerWireMeter, type WireMeter } from "./frame-relay";
import { FakeBridge } from "../../shared/fake";
import { FakeClock, FakeDataChannel, flush } from "./testing/fakes";

// The transport takes frames far faster than its wire carries them, so bufferedAmount stays low while
// the transport's own queue grows; its wire counter is what the relay paces on.
function rig() {
  const clock = new FakeClock();
  const bridge = new FakeBridge();
  const ch = new FakeDataChannel("frames");
  ch.readyState = "open";
  let wire = 1_000_000; // what the transport sent before this channel's frames
  const wire_ref = { get value() { return wire; }, set value(v: number) { wire = v; } };
  let heard = 0; // what came back from the peer
  const meter: WireMeter = {
    read: async () => ({ sent: wire, heard }),
    now: clock.now,
    setTimeout: clock.setTimeout,
    setInterval: clock.setInterval,
    clearInterval: clock.clearInterval,
  };
  const relay = new FrameRelay(ch, bridge, meter);
  const acks = () => bridge.calls.filter((c) => c.name === "frame_ack").map((c) => c.args?.congested);
  const frame = (bytes: number) => bridge.streams[0].push(new ArrayBuffer(bytes));
  /** The wire carries `payload` bytes of frames (with their packet overhead) within the next poll. */
  const carry = async (payload: number) => {
    wire += Math.ceil(payload / PAYLOAD_PER_WIRE_BYTE);
    await clock.advance(WIRE_POLL_MS);
  };
  /** The peer answers (a connectivity check, or data of its own), once per poll for `ms`. */
  const answering = async (ms: number) => {
    for (let t = 0; t < ms; t += WIRE_POLL_MS) {
      heard++;
      await clock.advance(WIRE_POLL_MS);
    }
  };
  return { clock, ch, relay, acks, frame, carry, answering, wire: wire_ref };
}

describe("FrameRelay on the transport's wire counter", () => {
  it.each([
    // frame bytes handed; ms the wire stands still, then the bytes it carries; acks right after the
    // frame, acks after the carry
    ["a frame at the threshold is acked at once", FRAMES_LOW_WATER, 0, 0, [false], [false]],
    ["a larger one waits for the wire", 200_000, 0, 0, [], []],
    ["and once the wire carried all but the threshold soon, it was not congested", 200_000, 0, 200_000 - FRAMES_LOW_WATER, [], [false]],
    ["but after a slow drain it was", 200_000, 2 * SLOW_DRAIN_MS, 200_000 - FRAMES_LOW_WATER, [], [true]],
    ["and not one byte earlier", 200_000, 0, 200_000 - FRAMES_LOW_WATER - 100, [], []],
  ])("%s", async (_what, bytes, still, carried, now, later) => {
    const r = rig();
    await r.clock.advance(WIRE_POLL_MS); // the first reading
    r.frame(bytes);
    expect(r.acks()).toEqual(now);
    await r.clock.advance(still);
    await r.carry(carried);
    expect(r.acks()).toEqual(later);
  });

  it("a held-back frame is looked at again soon after, not only at the next regular reading", async () => {
    const r = rig();
    await r.clock.advance(WIRE_POLL_MS);
    await r.clock.advance(WIRE_POLL_MS / 2); // halfway between two readings
    r.frame(100_000);
    r.wire.value += 100_000; // the wire takes it at once
    await r.clock.advance(HELD_POLL_MS);
    expect(r.acks()).toEqual([false]);
  });

  it("the channel's low-buffer event alone does not release acks while the wire lags", async () => {
    const r = rig();
    await r.clock.advance(WIRE_POLL_MS);
    r.frame(300_000);
    r.ch.buffer_low();
    expect(r.acks()).toEqual([]);
    await r.carry(300_000);
    expect(r.acks()).toEqual([false]);
  });

  it("a backlog the wire has not moved for a second while the channel holds nothing and the peer answers is let go", async () => {
    const r = rig();
    await r.clock.advance(WIRE_POLL_MS);
    r.frame(300_000);
    await r.answering(STALE_BACKLOG_MS - 2 * WIRE_POLL_MS);
    expect(r.acks()).toEqual([]);
    await r.answering(2 * WIRE_POLL_MS);
    expect(r.acks()).toEqual([true]);
    // Counting starts afresh: the next frame is judged on its own bytes.
    r.frame(1000);
    expect(r.acks()).toEqual([true, false]);
  });

  it.each([
    // ms of silence from the peer (a cut path), then ms of answers with the wire still; acks at the
    // end of the silence, and after the answers
    ["a silent peer holds the stream however long the wire stands still", 10 * STALE_BACKLOG_MS, 0, [], []],
    ["once the peer answers again, a still wire is a stale estimate after all", 10 * STALE_BACKLOG_MS, 2 * STALE_BACKLOG_MS, [], [true]],
    ["but not before the wire stood still that long", 0, STALE_BACKLOG_MS / 2, [], []],
  ])("%s", async (_what, silent, answers, after_silence, after_answers) => {
    const r = rig();
    await r.clock.advance(WIRE_POLL_MS);
    r.frame(300_000);
    await r.clock.advance(silent);
    expect(r.acks()).toEqual(after_silence);
    await r.answering(answers);
    expect(r.acks()).toEqual(after_answers);
  });

  it("answers to the last bytes before a cut, coming in as the wire stops, do not count as a live peer", async () => {
    const r = rig();
    await r.clock.advance(WIRE_POLL_MS);
    r.frame(300_000);
    await r.answering(STALE_BACKLOG_MS / 4);
    await r.clock.advance(10 * STALE_BACKLOG_MS);
    expect(r.acks()).toEqual([]);
  });

  it("a frame held through an outage is acked once the restored wire has carried its backlog", async () => {
    const r = rig();
    await r.clock.advance(WIRE_POLL_MS);
    r.frame(300_000);
    await r.clock.advance(5 * STALE_BACKLOG_MS); // the cut: nothing moves, nothing comes back
    expect(r.acks()).toEqual([]);
    expect(r.relay.backlog).toBe(300_000);
    // The retransmissions get through; the wire measured as near still through the cut, so the ack
    // waits for the least backlog rather than 64 KiB.
    await r.carry(300_000 - FRAMES_LOW_WATER);
    expect(r.acks()).toEqual([]);
    await r.carry(FRAMES_LOW_WATER - MIN_BACKLOG);
    expect(r.acks()).toEqual([true]);
  });

  it("counts only what was handed after the first reading, and stops reading at teardown", async () => {
    const r = rig();
    r.frame(500_000); // before any reading: no estimate yet, the buffer decides
    expect(r.acks()).toEqual([false]);
    await r.clock.advance(WIRE_POLL_MS);
    r.frame(1000);
    expect(r.acks()).toEqual([false, false]);
    r.relay.detach();
    expect(r.clock.pending).toBe(0);
    await flush();
  });
});

describe("FrameRelay's backlog limit follows the wire's pace", () => {
  /** The wire carries frames at `per_poll` bytes per poll for `ms`, while a large backlog waits. */
  async function paced(per_poll: number, ms: number, frame = 10_000_000) {
    const r = rig();
    await r.clock.advance(WIRE_POLL_MS);
    r.frame(frame);
    for (let t = 0; t < ms; t += WIRE_POLL_MS) await r.carry(per_poll);
    return r;
  }
  const per_ms = (per_poll: number) => per_poll / WIRE_POLL_MS;
  it.each([
    // bytes the wire carries per poll; the limit it gives
    ["unmeasured: 64 KiB", 0, 0, FRAMES_LOW_WATER],
    ["a fast wire keeps 64 KiB", 200_000, 4 * RATE_WINDOW_MS, FRAMES_LOW_WATER],
    ["a slow wire allows what it carries in the set time", 3_000, 4 * RATE_WINDOW_MS, per_ms(3_000) * BACKLOG_WIRE_MS],
    ["a very slow one, the least backlog", 100, 4 * RATE_WINDOW_MS, MIN_BACKLOG],
  ])("%s", async (_what, per_poll, ms, limit) => {
    const r = await paced(per_poll, ms);
    // Within a tenth: the held frame's early look counts as a moment of the wire's time too.
    expect(Math.abs(r.relay.limit - limit)).toBeLessThanOrEqual(limit / 10);
  });

  it("on a slow wire a frame's ack waits until the wire is nearly free, not until 64 KiB are left", async () => {
    const r = await paced(3_000, 4 * RATE_WINDOW_MS, 200_000);
    expect(r.relay.limit).toBeLessThan(FRAMES_LOW_WATER / 8);
    while (r.relay.backlog > FRAMES_LOW_WATER) await r.carry(3_000);
    expect(r.acks()).toEqual([]);
    while (r.relay.backlog > r.relay.limit) await r.carry(3_000);
    expect(r.acks()).toEqual([true]);
  });

  it("time in which the wire ran dry does not count as its pace", async () => {
    const r = rig();
    await r.clock.advance(WIRE_POLL_MS);
    for (let i = 0; i < 20; i++) {
      r.frame(1_000); // small frames, each carried within its poll
      await r.carry(1_000);
    }
    expect(r.relay.limit).toBe(FRAMES_LOW_WATER);
  });
});

describe("FrameRelay teardown", () => {
  it("closes the stream channel, so the page's bridge no longer holds the relay and the shell's sends fail", () => {
    // The bridge's channel table is the real one: a channel left in it keeps its handler, the relay,
    // the data channel and the closed peer alive for as long as the page lives.
    const bridge = new FakeBridge();
    const ch = new FakeDataChannel("frames");
    ch.readyState = "open";
    const relay = new FrameRelay(ch, bridge);
    const id = (relay.stream.toJSON() as { __channel: number }).__channel;
    expect(bridge.pushChannelMessage(id, new ArrayBuffer(8))).toBe(true);
    relay.detach();
    expect([bridge.channel(id), bridge.closedChannels]).toEqual([undefined, [id]]);
    expect(bridge.pushChannelMessage(id, new ArrayBuffer(8))).toBe(false);
    expect(ch.sent.length).toBe(1);
  });
});

describe("peerWireMeter", () => {
  const stats = (reports: object[]) => ({ getStats: async () => ({ forEach: (fn: (r: any) => void) => reports.forEach(fn) }) });
  const timers = new FakeClock();
  it.each([
    ["no transport yet", [{ type: "candidate-pair", responsesReceived: 3 }], null],
    ["the wire from the transport, the peer from its bytes and the connectivity checks", [
      { type: "transport", bytesSent: 5000, bytesReceived: 700 },
      { type: "candidate-pair", requestsReceived: 2, responsesReceived: 3 },
      { type: "data-channel", bytesSent: 4000, bytesReceived: 9 },
    ], { sent: 5000, heard: 705 }],
  ])("%s", async (_what, reports, expected) => {
    expect(await peerWireMeter(stats(reports), timers)!.read()).toEqual(expected);
  });
});
