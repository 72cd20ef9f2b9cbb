import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";
import { FrameFormatError, packFrameMessage, parseFrameMessage, type Tile } from "../src/frame.js";

const jpeg = (n: number, fill = 0x11) => {
  const b = new Uint8Array(n).fill(fill);
  b[0] = 0xff;
  b[1] = 0xd8;
  return b;
};

// Written by the agent's packer (tests/stream/frame_message_test.cpp, FrameMessage.GoldenFile, which
// says how to rewrite it); both sides read the same bytes.
const GOLDEN = new URL("../../../../tests/data/frame_message.bin", import.meta.url);

// The tile bytes the agent's test packed: a JPEG's first and last marker around a formula.
const goldenJpeg = (tile: number, length: number) => {
  const b = new Uint8Array(length).map((_, k) => (k * 31 + tile * 17 + 5) & 0xff);
  b.set([0xff, 0xd8], 0);
  b.set([0xff, 0xd9], length - 2);
  return b;
};

describe("frame message parser", () => {
  test("reads the agent's golden message into its fields, and packs the same bytes", () => {
    const file = new Uint8Array(readFileSync(GOLDEN));
    const m = parseFrameMessage(file);
    const expected: Tile[] = [
      { x: 0, y: 0, w: 64, h: 64, jpeg: goldenJpeg(0, 300) },
      { x: 1376, y: 836, w: 64, h: 64, jpeg: goldenJpeg(1, 4) },
      { x: 640, y: 448, w: 40, h: 36, jpeg: goldenJpeg(2, 257) },
    ];
    assert.deepEqual([m.key, m.width, m.height, m.bytes], [true, 1440, 900, 607]);
    assert.deepEqual(m.tiles.map((t) => ({ ...t, jpeg: [...t.jpeg] })), expected.map((t) => ({ ...t, jpeg: [...t.jpeg] })));
    assert.deepEqual(packFrameMessage(1440, 900, true, expected), file);
  });

  test("reads the documented 122-byte delta message byte for byte", () => {
    const image = jpeg(100);
    const bytes = new Uint8Array(122);
    const v = new DataView(bytes.buffer);
    bytes.set([0x56, 0x53, 1, 0]);
    v.setUint16(4, 1440, true);
    v.setUint16(6, 900, true);
    v.setUint16(8, 1, true);
    v.setUint16(10, 64, true);
    v.setUint16(12, 128, true);
    v.setUint16(14, 64, true);
    v.setUint16(16, 64, true);
    v.setUint32(18, 100, true);
    bytes.set(image, 22);
    const m = parseFrameMessage(bytes.buffer);
    assert.equal(m.key, false);
    assert.equal(m.width, 1440);
    assert.equal(m.height, 900);
    assert.equal(m.bytes, 122);
    assert.equal(m.tiles.length, 1);
    const t = m.tiles[0];
    assert.deepEqual([t.x, t.y, t.w, t.h], [64, 128, 64, 64]);
    assert.deepEqual([...t.jpeg], [...image]);
    assert.deepEqual(packFrameMessage(1440, 900, false, [{ x: 64, y: 128, w: 64, h: 64, jpeg: image }]), bytes);
  });

  test("a key message of several tiles round-trips, including a 40-pixel edge tile", () => {
    const tiles: Tile[] = [
      { x: 0, y: 0, w: 960, h: 64, jpeg: jpeg(3000, 1) },
      { x: 960, y: 0, w: 40, h: 64, jpeg: jpeg(200, 2) },
      { x: 0, y: 64, w: 1000, h: 36, jpeg: jpeg(5, 3) },
    ];
    const m = parseFrameMessage(packFrameMessage(1000, 100, true, tiles));
    assert.equal(m.key, true);
    assert.deepEqual(m.tiles.map((t) => [t.x, t.y, t.w, t.h, t.jpeg.length, t.jpeg[4]]), [
      [0, 0, 960, 64, 3000, 1], [960, 0, 40, 64, 200, 2], [0, 64, 1000, 36, 5, 3],
    ]);
  });

  test("reads a message that sits inside a larger buffer", () => {
    const msg = packFrameMessage(64, 64, true, [{ x: 0, y: 0, w: 64, h: 64, jpeg: jpeg(10) }]);
    const big = new Uint8Array(msg.length + 20);
    big.set(msg, 7);
    assert.equal(parseFrameMessage(big.subarray(7, 7 + msg.length)).tiles[0].jpeg.length, 10);
  });

  const good = () => packFrameMessage(128, 64, false, [{ x: 64, y: 0, w: 64, h: 64, jpeg: jpeg(20) }]);
  const mutate = (f: (b: Uint8Array, v: DataView) => Uint8Array | void) => {
    const b = good();
    return f(b, new DataView(b.buffer)) ?? b;
  };
  const cases: [string, Uint8Array, RegExp][] = [
    ["empty", new Uint8Array(0), /shorter than the header/],
    ["header only, cut", good().subarray(0, 9), /shorter/],
    ["magic", mutate((b) => { b[0] = 0x57; }), /magic/],
    ["version", mutate((b) => { b[2] = 2; }), /version 2/],
    ["key flag", mutate((b) => { b[3] = 7; }), /key flag/],
    ["zero width", mutate((_b, v) => v.setUint16(4, 0, true)), /empty frame/],
    ["no tiles", mutate((_b, v) => v.setUint16(8, 0, true)), /no tiles/],
    ["count beyond data", mutate((_b, v) => v.setUint16(8, 2, true)), /tile 1 header/],
    ["tile outside frame", mutate((_b, v) => v.setUint16(10, 65, true)), /outside the frame/],
    ["empty tile", mutate((_b, v) => v.setUint16(14, 0, true)), /empty/],
    ["length past end", mutate((_b, v) => v.setUint32(18, 21, true)), /past the end/],
    ["huge length", mutate((_b, v) => v.setUint32(18, 0xffffffff, true)), /past the end/],
    ["not a JPEG", mutate((b) => { b[22] = 0; }), /not a JPEG/],
    ["trailing bytes", (() => { const b = new Uint8Array(good().length + 3); b.set(good()); return b; })(), /3 bytes after/],
  ];
  for (const [name, bytes, pattern] of cases) {
    test(`refuses a malformed message: ${name}`, () => {
      assert.throws(() => parseFrameMessage(bytes), (err: unknown) => err instanceof FrameFormatError && pattern.test(err.message));
    });
  }
});
