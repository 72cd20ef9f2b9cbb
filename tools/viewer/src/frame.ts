// Frame messages on the "frames" channel: a 10-byte header ("VS", version,
// key flag, frame width, height, tile count) and tile records (x, y, w, h,
// JPEG length, JPEG bytes); all integers little-endian.
//
// Back on the same channel, the viewer may send a delivery answer for each frame message it received:
// 4 bytes, the count of frame messages received on this channel so far (1 for the first), unsigned
// little-endian. The agent then lets each acknowledgement of its stream go once the viewer has the
// message; a viewer that sends none is paced as before.

export const HEADER_BYTES = 10;
export const TILE_HEADER_BYTES = 12;
export const FORMAT_VERSION = 1;
export const DELIVERY_ANSWER_BYTES = 4;

/** The delivery answer for the `count`-th frame message received (counting from 1). */
export function deliveryAnswer(count: number): ArrayBuffer {
  const out = new ArrayBuffer(DELIVERY_ANSWER_BYTES);
  new DataView(out).setUint32(0, count >>> 0, true);
  return out;
}

export interface Tile {
  x: number;
  y: number;
  w: number;
  h: number;
  jpeg: Uint8Array;
}

export interface FrameMessage {
  key: boolean;
  width: number;
  height: number;
  tiles: Tile[];
  bytes: number;
}

export class FrameFormatError extends Error {
  override name = "FrameFormatError";
}

function bytesOf(data: ArrayBuffer | ArrayBufferView): Uint8Array {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
}

/**
 * Reads one frame message. Throws FrameFormatError for anything that does not
 * follow the layout exactly; tiles are views into the given buffer.
 */
export function parseFrameMessage(data: ArrayBuffer | ArrayBufferView): FrameMessage {
  const bytes = bytesOf(data);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const fail = (why: string): never => {
    throw new FrameFormatError(why);
  };
  if (bytes.length < HEADER_BYTES) fail(`message of ${bytes.length} bytes is shorter than the header`);
  if (bytes[0] !== 0x56 || bytes[1] !== 0x53) fail("bad magic");
  if (bytes[2] !== FORMAT_VERSION) fail(`unsupported version ${bytes[2]}`);
  if (bytes[3] > 1) fail(`bad key flag ${bytes[3]}`);
  const width = view.getUint16(4, true);
  const height = view.getUint16(6, true);
  const count = view.getUint16(8, true);
  if (width === 0 || height === 0) fail("empty frame size");
  if (count === 0) fail("no tiles");
  const tiles: Tile[] = [];
  let at = HEADER_BYTES;
  for (let i = 0; i < count; i++) {
    if (at + TILE_HEADER_BYTES > bytes.length) fail(`tile ${i} header runs past the end`);
    const x = view.getUint16(at, true);
    const y = view.getUint16(at + 2, true);
    const w = view.getUint16(at + 4, true);
    const h = view.getUint16(at + 6, true);
    const length = view.getUint32(at + 8, true);
    at += TILE_HEADER_BYTES;
    if (w === 0 || h === 0) fail(`tile ${i} is empty`);
    if (x + w > width || y + h > height) fail(`tile ${i} lies outside the frame`);
    if (length > bytes.length - at) fail(`tile ${i} image runs past the end`);
    if (length < 4 || bytes[at] !== 0xff || bytes[at + 1] !== 0xd8) fail(`tile ${i} is not a JPEG image`);
    tiles.push({ x, y, w, h, jpeg: bytes.subarray(at, at + length) });
    at += length;
  }
  if (at !== bytes.length) fail(`${bytes.length - at} bytes after the last tile`);
  return { key: bytes[3] === 1, width, height, tiles, bytes: bytes.length };
}

/** Builds a frame message; for tests and tools that feed the viewer. */
export function packFrameMessage(width: number, height: number, key: boolean, tiles: Tile[]): Uint8Array {
  const total = tiles.reduce((n, t) => n + TILE_HEADER_BYTES + t.jpeg.length, HEADER_BYTES);
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  out[0] = 0x56;
  out[1] = 0x53;
  out[2] = FORMAT_VERSION;
  out[3] = key ? 1 : 0;
  view.setUint16(4, width, true);
  view.setUint16(6, height, true);
  view.setUint16(8, tiles.length, true);
  let at = HEADER_BYTES;
  for (const t of tiles) {
    view.setUint16(at, t.x, true);
    view.setUint16(at + 2, t.y, true);
    view.setUint16(at + 4, t.w, true);
    view.setUint16(at + 6, t.h, true);
    view.setUint32(at + 8, t.jpeg.length, true);
    out.set(t.jpeg, at + TILE_HEADER_BYTES);
    at += TILE_HEADER_BYTES + t.jpeg.length;
  }
  return out;
}
