// Pixels of the X screen (xwd), compared with what the viewer painted.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { SCREEN } from "./xdisplay.mjs";

const execFileP = promisify(execFile);

/** The root window's pixels in a rectangle as packed RGB, read with xwd. */
export async function grabScreen(rect = { x: 0, y: 0, ...SCREEN }) {
  const { stdout } = await execFileP("xwd", ["-root", "-silent"], { encoding: "buffer", maxBuffer: 64 * 1024 * 1024 });
  return cropRgb(parseXwd(stdout), rect);
}

export function parseXwd(buf) {
  const h = (i) => buf.readUInt32BE(i * 4);
  const headerSize = h(0), width = h(4), height = h(5), byteOrder = h(7), bpp = h(11), bpl = h(12);
  const masks = [h(14), h(15), h(16)], ncolors = h(19);
  if (bpp !== 32 && bpp !== 24) throw new Error(`xwd: ${bpp} bits per pixel not handled`);
  const shift = masks.map((m) => Math.log2(m & -m));
  const data = buf.subarray(headerSize + ncolors * 12);
  const rgb = Buffer.alloc(width * height * 3);
  const step = bpp / 8;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = y * bpl + x * step;
      const p = step === 4
        ? (byteOrder === 0 ? data.readUInt32LE(o) : data.readUInt32BE(o))
        : (byteOrder === 0 ? data[o] | (data[o + 1] << 8) | (data[o + 2] << 16) : (data[o] << 16) | (data[o + 1] << 8) | data[o + 2]);
      const d = (y * width + x) * 3;
      for (let c = 0; c < 3; c++) rgb[d + c] = ((p & masks[c]) >>> shift[c]) & 0xff;
    }
  }
  return { width, height, rgb };
}

export function cropRgb(img, { x, y, width, height }) {
  const out = Buffer.alloc(width * height * 3);
  for (let row = 0; row < height; row++) {
    img.rgb.copy(out, row * width * 3, ((y + row) * img.width + x) * 3, ((y + row) * img.width + x + width) * 3);
  }
  return { width, height, rgb: out };
}

export function pixelAt(img, x, y) {
  const o = (y * img.width + x) * 3;
  return [img.rgb[o], img.rgb[o + 1], img.rgb[o + 2]];
}

/** Peak signal-to-noise ratio of two equally sized RGB images, in dB. */
export function psnr(a, b) {
  if (a.width !== b.width || a.height !== b.height) throw new Error(`psnr: ${a.width}x${a.height} vs ${b.width}x${b.height}`);
  let se = 0;
  for (let i = 0; i < a.rgb.length; i++) {
    const d = a.rgb[i] - b.rgb[i];
    se += d * d;
  }
  const mse = se / a.rgb.length;
  return mse === 0 ? Infinity : 10 * Math.log10((255 * 255) / mse);
}

/** Writes packed RGB as a binary PPM, which any image viewer opens. */
export function ppm(img) {
  return Buffer.concat([Buffer.from(`P6\n${img.width} ${img.height}\n255\n`), img.rgb]);
}
