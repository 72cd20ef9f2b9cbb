import { describe, expect, it } from "vitest";
import { FRAMES_LOW_WATER, FrameRelay, HELD_POLL_MS, PAYLOAD_PER_WIRE_BYTE, SLOW_DRAIN_MS, STALE_BACKLOG_MS, WIRE_POLL_MS, type WireMeter } from "./frame-relay";
import { FakeBridge as PageBridge } from "../../shared/fake";
import { FakeBridge, FakeClock, FakeDataChannel, flush } from "./testing/fakes";

// The transport takes frames far faster than its wire carries them, so bufferedAmount stays low while
// the transport's own queue grows; its wire counter is what the relay paces on.
function rig() {
  const clock = new FakeClock();
  const bridge = new FakeBridge();
  const ch = new FakeDataChannel("frames");
  ch.readyState = "open";
  let wire = 1_000_000; // what the transport sent before this channel's frames
  const wire_ref = { get value() { return wire; }, set value(v: number) { wire = v; } };
  const meter: WireMeter = {
    sent: async () => wire,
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
  return { clock, ch, relay, acks, frame, carry, wire: wire_ref };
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

  it("a backlog the wire has not moved for a second while the channel holds nothing is let go", async () => {
    const r = rig();
    await r.clock.advance(WIRE_POLL_MS);
    r.frame(300_000);
    await r.clock.advance(STALE_BACKLOG_MS - 2 * WIRE_POLL_MS);
    expect(r.acks()).toEqual([]);
    await r.clock.advance(2 * WIRE_POLL_MS);
    expect(r.acks()).toEqual([true]);
    // Counting starts afresh: the next frame is judged on its own bytes.
    r.frame(1000);
    expect(r.acks()).toEqual([true, false]);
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

describe("FrameRelay teardown", () => {
  it("closes the stream channel, so the page's bridge no longer holds the relay and the shell's sends fail", () => {
    // The bridge's channel table is the real one: a channel left in it keeps its handler, the relay,
    // the data channel and the closed peer alive for as long as the page lives.
    const bridge = new PageBridge();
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
