import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { chatId, makeChat, parseChat } from "../src/chat.js";
import { StreamStats } from "../src/stats.js";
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
  test("messages in one burst count as one frame; a gap, a key change or a size change starts another", () => {
    const s = new StreamStats();
    const starts = [
      s.arrived(1000, 100, true, 800, 600),
      s.arrived(1005, 100, true, 800, 600), // same key frame, second message
      s.arrived(1070, 100, false, 800, 600), // next frame after the capture interval
      s.arrived(1072, 100, true, 800, 600), // key flag changed
      s.arrived(1074, 100, true, 1024, 768), // size changed
    ];
    assert.deepEqual(starts, [true, false, true, true, true]);
    const snap = s.snapshot(1500);
    assert.equal(snap.frames, 4);
    assert.equal(snap.fps, 4);
    assert.equal(snap.kbps, 4); // 500 bytes in the last second = 4 kbit/s
    assert.equal(snap.intervalMs, 2);
  });

  test("only the last second counts for fps and kbit/s; latency is arrival to paint", () => {
    const s = new StreamStats();
    s.arrived(0, 125_000, false, 10, 10);
    s.arrived(600, 125_000, false, 10, 10);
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
