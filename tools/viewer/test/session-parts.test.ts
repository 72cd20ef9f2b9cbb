import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { chatId, makeChat, parseChat } from "../src/chat.js";
import { deliveryAnswer } from "../src/frame.js";
import { ViewerSession } from "../src/session.js";
import { StreamStats, type MessageShape } from "../src/stats.js";
import { Annotations, MAX_POINTS_PER_EVENT, StrokeBuilder } from "../src/tools.js";

describe("chat", () => {
  test("sent messages are trimmed, cut to 500 and carry kind, id, text, at in that order", () => {
    const m = makeChat(`  ${"가".repeat(600)}  `, 1_700_000_000_000, () => 0.5);
    assert.ok(m);
    assert.deepEqual(Object.keys(m), ["kind", "id", "text", "at"]);
    assert.equal(m.text.length, 500);
    assert.equal(m.at, 1_700_000_000_000);
    assert.equal(m.id, "i".repeat(8) + (1_700_000_000_000).toString(36));
    assert.equal(makeChat("   ", 1), null);
  });

  test("ids are eight base-36 characters and the time", () => {
    assert.match(chatId(Date.now()), /^[0-9a-z]{8}[0-9a-z]+$/);
    assert.equal(chatId(0, () => 0.999999), "zzzzzzzz0");
  });

  test("received messages: only chat objects with text id and text", () => {
    assert.deepEqual(parseChat('{"kind":"chat","id":"a","text":"안녕","at":5,"x":1}'), { id: "a", text: "안녕", at: 5, mine: false });
    assert.equal(parseChat(JSON.stringify({ kind: "chat", id: "i".repeat(80), text: "t" }))?.id.length, 64);
    assert.equal(parseChat(JSON.stringify({ kind: "chat", id: "a", text: "t".repeat(600) }))?.text.length, 500);
    for (const bad of ["nope", "[]", "null", '{"kind":"chat","id":1,"text":"x"}', '{"kind":"note","id":"a","text":"x"}', '{"kind":"chat","id":"a","text":""}']) {
      assert.equal(parseChat(bad), null, bad);
    }
    assert.equal(parseChat(new ArrayBuffer(3)), null);
  });
});

describe("stream stats", () => {
  // A message of `tiles` (x, y, jpeg bytes), each tile 64 × 64, in a 1440 × 900 frame.
  const msg = (key: boolean, tiles: Array<[number, number, number]>, width = 1440, height = 900): MessageShape => ({
    key, width, height,
    tiles: tiles.map(([x, y, n]) => ({ x, y, w: 64, h: 64, jpeg: { length: n } })),
    bytes: tiles.reduce((sum, [, , n]) => sum + 12 + n, 10),
  });
  // 30,000 bytes a tile: three fill a message (90,046 bytes) and a fourth starts the next.
  const BIG = 30_000;
  const cases: Array<[string, Array<[number, MessageShape]>, boolean[]]> = [
    ["a full message and its rest count as one frame, however far apart they arrive",
      [[1000, msg(true, [[0, 0, BIG], [64, 0, BIG], [128, 0, BIG]])], [1400, msg(true, [[192, 0, BIG], [256, 0, BIG]])]], [true, false]],
    ["a message that was not full ends its frame, even when the next follows at once",
      [[1000, msg(false, [[0, 0, 100]])], [1001, msg(false, [[64, 0, 100]])]], [true, true]],
    ["the rest of a frame fits no tile of the full message: a tile that would have fitted starts a frame",
      [[1000, msg(false, [[0, 0, BIG], [64, 0, BIG], [128, 0, BIG]])], [1002, msg(false, [[640, 0, 8000]])]], [true, true]],
    ["a tile over one already in the frame starts the next frame",
      [[1000, msg(false, [[0, 0, BIG], [64, 0, BIG], [128, 0, BIG]])], [1002, msg(false, [[64, 0, BIG]])]], [true, true]],
    ["a change of key flag or of size starts a frame",
      [[1000, msg(false, [[0, 0, BIG], [64, 0, BIG], [128, 0, BIG]])], [1002, msg(true, [[640, 0, BIG]])],
        [1004, msg(true, [[0, 0, BIG], [64, 0, BIG], [128, 0, BIG]])], [1006, msg(true, [[640, 0, BIG]], 1024, 768)]], [true, true, true, true]],
    ["one tile larger than a message by itself, then the rest of its frame",
      [[1000, msg(true, [[0, 0, 120_000]])], [1300, msg(true, [[64, 0, 500]])]], [true, false]],
  ];
  for (const [what, arrivals, starts] of cases) {
    test(what, () => {
      const s = new StreamStats();
      assert.deepEqual(arrivals.map(([at, m]) => s.arrived(at, m)), starts);
      assert.equal(s.frames, starts.filter(Boolean).length);
    });
  }

  test("frames per second and kbit/s over the last second", () => {
    const s = new StreamStats();
    s.arrived(1000, msg(true, [[0, 0, 100]]));
    s.arrived(1070, msg(false, [[0, 0, 100]]));
    s.arrived(1072, msg(false, [[64, 0, 100]]));
    const snap = s.snapshot(1500);
    assert.deepEqual([snap.frames, snap.fps, snap.kbps, snap.intervalMs], [3, 3, 3, 2]); // 366 bytes = 2.9 kbit/s
  });

  test("only the last second counts for fps and kbit/s; latency is arrival to paint", () => {
    const s = new StreamStats();
    const m = { ...msg(false, [[0, 0, 100]]), bytes: 125_000 };
    s.arrived(0, m);
    s.arrived(600, m);
    s.painted(600, 640);
    s.painted(600, 610);
    s.painted(600, 700);
    const snap = s.snapshot(1200);
    assert.equal(snap.fps, 1);
    assert.equal(snap.kbps, 1000);
    assert.equal(snap.latencyMs, 100);
    assert.equal(snap.latencyMedianMs, 40);
    assert.equal(snap.messages, 3);
  });
});

describe("delivery answers", () => {
  // The "frames" channel as the session takes it from its peer.
  class Channel {
    label = "frames";
    readyState = "open";
    binaryType = "blob";
    sent: ArrayBuffer[] = [];
    onopen: (() => void) | null = null;
    onclose: (() => void) | null = null;
    onmessage: ((ev: { data: unknown }) => void) | null = null;
    send(data: ArrayBuffer) {
      this.sent.push(data);
    }
    close() {}
  }
  const session = (answer?: boolean) => {
    const got: number[] = [];
    const events = { state() {}, frame: (_d: unknown, at: number) => got.push(at), chat() {}, channels() {} };
    const s = answer === undefined ? new ViewerSession("ws://x", events) : new ViewerSession("ws://x", events, answer);
    const ch = new Channel();
    // The peer is none yet, so the channel is taken as the current peer's.
    (s as unknown as { takeChannel(pc: null, ch: Channel): void }).takeChannel(null, ch);
    return { s, ch, got };
  };

  test("each frame message is answered on arrival with the count so far, 4 bytes little-endian", () => {
    const { s, ch, got } = session();
    for (const data of [new ArrayBuffer(100), new ArrayBuffer(98_304), "not a frame"]) ch.onmessage!({ data });
    assert.deepEqual(ch.sent.map((b) => [b.byteLength, new DataView(b).getUint32(0, true)]), [[4, 1], [4, 2], [4, 3]]);
    assert.deepEqual([got.length, s.framesReceived, s.answersSent], [3, 3, 3]);
    assert.deepEqual([...new Uint8Array(deliveryAnswer(0x01020304))], [4, 3, 2, 1]);
  });

  test("turned off, nothing goes back; a channel that is no longer open gets no answer", () => {
    const off = session(false);
    off.ch.onmessage!({ data: new ArrayBuffer(10) });
    assert.deepEqual([off.ch.sent.length, off.s.framesReceived], [0, 1]);
    const closing = session();
    closing.ch.readyState = "closing";
    closing.ch.onmessage!({ data: new ArrayBuffer(10) });
    assert.deepEqual([closing.ch.sent.length, closing.got.length], [0, 1]);
  });
});

describe("pen tool", () => {
  test("a stroke goes out in batches with one id; points beyond 512 wait for the next batch", () => {
    const b = new StrokeBuilder("s1", "#00ff00", 4);
    assert.equal(b.take(), null);
    for (let i = 0; i < 600; i++) b.add({ x: i / 600, y: 0.5 });
    const first = b.take();
    const second = b.take();
    assert.equal(b.take(), null);
    assert.ok(first && first.kind === "stroke" && second && second.kind === "stroke");
    assert.equal(first.points.length, MAX_POINTS_PER_EVENT);
    assert.equal(second.points.length, 600 - MAX_POINTS_PER_EVENT);
    assert.deepEqual([first.id, first.color, first.width], ["s1", "#00ff00", 4]);
    assert.equal(second.id, "s1");
  });

  test("the local drawing follows stroke, undo, clear and the laser like the overlay", () => {
    const a = new Annotations();
    a.apply({ kind: "stroke", id: "a", color: "#ff0000", width: 40, points: [{ x: 0, y: 0 }] });
    a.apply({ kind: "stroke", id: "a", color: "#0000ff", width: 2, points: [{ x: 1, y: 1 }] });
    a.apply({ kind: "stroke", id: "b", color: "#00ff00", width: 0.2, points: [{ x: 0.5, y: 0.5 }] });
    assert.deepEqual(a.strokes.map((s) => [s.id, s.color, s.width, s.points.length]), [["a", "#ff0000", 24, 2], ["b", "#00ff00", 1, 1]]);
    a.apply({ kind: "undo" });
    assert.deepEqual(a.strokes.map((s) => s.id), ["a"]);
    a.apply({ kind: "laser", x: 0.3, y: 0.4, color: "#ffffff" });
    assert.ok(a.laser);
    a.apply({ kind: "laser_hide" });
    assert.equal(a.laser, null);
    a.apply({ kind: "laser", x: 0.3, y: 0.4, color: "#ffffff" });
    a.apply({ kind: "clear" });
    assert.deepEqual([a.strokes.length, a.laser], [0, null]);
  });
});
