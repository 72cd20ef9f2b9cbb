// Shared set-up for the end-to-end tests, the demo and the benchmark: a private two-monitor Xvfb with a
// compositor, the dev server, the agent with its web view's debugging port, X helper windows, and
// the pixel tools (X screenshots, PSNR). Every process started here is stopped by stopAll(), which
// also runs on exit and on SIGINT/SIGTERM.
import { spawn, execFile, execFileSync } from "node:child_process";
import { createWriteStream, existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { promisify } from "node:util";
import { connectToPage } from "./cdp.mjs";

const execFileP = promisify(execFile);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
export const PRESET = process.env.VISTELO_PRESET || "ci";
export const LOG_DIR = process.env.VISTELO_E2E_LOGS || join(ROOT, "build", "e2e", "logs");
export const HELPERS_DIR = join(ROOT, "build", "e2e-helpers");

// The monitors of the test display (the same layout as the native X11 tests use).
export const SCREEN = { width: 3360, height: 1100 };
export const LEFT = { x: 0, y: 200, width: 1440, height: 900, primary: true };
export const RIGHT = { x: 1440, y: 0, width: 1920, height: 1080, primary: false };

export const SIGNAL_PORT = 43128;
export const HTTP_PORT = 43127;
export const HTTP_URL = `http://127.0.0.1:${HTTP_PORT}`;

/** Finds the agent program: $VISTELO_AGENT, else the build tree of the preset. */
export function agentPath(preset = PRESET) {
  if (process.env.VISTELO_AGENT) return process.env.VISTELO_AGENT;
  const candidates = [
    join(ROOT, "build", preset, "src", "app", "vistelo-agent"),
    join(ROOT, "build", preset, "src", "vistelo-agent"),
    join(ROOT, "build", preset, "vistelo-agent"),
    join(ROOT, "build", preset, "bin", "vistelo-agent"),
  ];
  return candidates.find((p) => existsSync(p)) ?? candidates[0];
}

// ---------------------------------------------------------------- processes

const running = new Set();
let logSeq = 0;

/** Starts a process in its own process group, logging to LOG_DIR/<name>-<n>.log. */
export function startProcess(name, cmd, args, { env, stdin = "ignore", extraFds = [], cwd } = {}) {
  mkdirSync(LOG_DIR, { recursive: true });
  const logPath = join(LOG_DIR, `${String(++logSeq).padStart(2, "0")}-${name}.log`);
  const log = createWriteStream(logPath);
  const child = spawn(cmd, args, {
    cwd: cwd ?? ROOT,
    env: { ...process.env, ...env },
    stdio: [stdin, "pipe", "pipe", ...extraFds],
    detached: true,
  });
  const proc = { name, child, logPath, lines: [], exited: null, waiters: [] };
  proc.exitPromise = new Promise((r) => child.once("exit", (code, signal) => {
    proc.exited = { code, signal };
    running.delete(proc);
    r(proc.exited);
  }));
  child.once("error", (err) => log.write(`spawn error: ${err.message}\n`));
  for (const stream of [child.stdout, child.stderr]) {
    createInterface({ input: stream }).on("line", (line) => {
      log.write(line + "\n");
      proc.lines.push(line);
      if (proc.lines.length > 2000) proc.lines.shift();
      for (const w of [...proc.waiters]) if (w.re.test(line)) { proc.waiters.splice(proc.waiters.indexOf(w), 1); w.resolve(line); }
    });
  }
  proc.waitForLine = (re, timeout = 30_000) => {
    const hit = proc.lines.find((l) => re.test(l));
    if (hit) return Promise.resolve(hit);
    return new Promise((resolve, reject) => {
      const w = { re, resolve };
      proc.waiters.push(w);
      const t = setTimeout(() => reject(new Error(`${name}: no line matching ${re} within ${timeout} ms (log: ${logPath})`)), timeout);
      proc.exitPromise.then(() => setTimeout(() => reject(new Error(`${name} exited (${JSON.stringify(proc.exited)}) before ${re}; log: ${logPath}`)), 200));
      const done = w.resolve;
      w.resolve = (l) => { clearTimeout(t); done(l); };
    });
  };
  proc.stop = (graceMs = 3000) => stopProcess(proc, graceMs);
  running.add(proc);
  return proc;
}

export async function stopProcess(proc, graceMs = 3000) {
  if (proc.exited) return proc.exited;
  const kill = (sig) => {
    try { process.kill(-proc.child.pid, sig); } catch { try { proc.child.kill(sig); } catch { /* gone */ } }
  };
  kill("SIGTERM");
  const t = setTimeout(() => kill("SIGKILL"), graceMs);
  const r = await proc.exitPromise;
  clearTimeout(t);
  kill("SIGKILL"); // helpers it left behind in its group
  return r;
}

export async function stopAll() {
  await Promise.all([...running].reverse().map((p) => stopProcess(p, 2000)));
}

process.once("exit", () => {
  for (const p of running) { try { process.kill(-p.child.pid, "SIGKILL"); } catch { /* gone */ } }
});
for (const sig of ["SIGINT", "SIGTERM"]) {
  process.once(sig, () => {
    // A script that listens itself stops in its own time; otherwise stop everything and leave.
    if (process.listenerCount(sig) > 0) return;
    stopAll().finally(() => process.exit(130));
  });
}

// ---------------------------------------------------------------- X server

export function x(cmd, args, env = {}) {
  return execFileSync(cmd, args, { env: { ...process.env, ...env }, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}

/** A private Xvfb with the two RandR monitors and xcompmgr; sets process.env.DISPLAY. */
export async function startX({ compositor = true } = {}) {
  const xvfb = startProcess("xvfb", "Xvfb", ["-displayfd", "3", "-screen", "0", `${SCREEN.width}x${SCREEN.height}x24`, "-nolisten", "tcp", "-noreset", "+extension", "RANDR"], { extraFds: ["pipe"] });
  const num = await new Promise((resolve, reject) => {
    let text = "";
    const t = setTimeout(() => reject(new Error("Xvfb did not report its display")), 15_000);
    xvfb.child.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) { clearTimeout(t); resolve(text.trim()); }
    });
    xvfb.exitPromise.then(() => reject(new Error(`Xvfb exited; log: ${xvfb.logPath}`)));
  });
  const display = `:${num}`;
  const env = { DISPLAY: display };
  for (let i = 0; ; i++) {
    try { x("xdpyinfo", [], env); break; } catch { if (i > 100) throw new Error("Xvfb does not answer"); await sleep(50); }
  }
  // "*" marks the primary monitor; the sizes in millimetres give about 96 dpi.
  x("xrandr", ["--setmonitor", "*LEFT", `${LEFT.width}/381x${LEFT.height}/238+${LEFT.x}+${LEFT.y}`, "screen"], env);
  x("xrandr", ["--setmonitor", "RIGHT", `${RIGHT.width}/508x${RIGHT.height}/286+${RIGHT.x}+${RIGHT.y}`, "none"], env);
  process.env.DISPLAY = display;
  let xcompmgr = null;
  if (compositor) {
    xcompmgr = startProcess("xcompmgr", "xcompmgr", [], { env });
    await sleep(300);
    if (xcompmgr.exited) throw new Error(`xcompmgr exited; log: ${xcompmgr.logPath}`);
  }
  return { display, xvfb, xcompmgr, monitors: x("xrandr", ["--listmonitors"], env) };
}

// ---------------------------------------------------------------- dev server

export const DEV_SERVER_JS = process.env.VISTELO_DEV_SERVER_JS || join(ROOT, "tools", "dev-server", "dist", "src", "server.js");

/** Why the scenarios cannot run here, or null. */
export function missingParts() {
  const missing = [];
  if (!existsSync(DEV_SERVER_JS)) missing.push(`dev server not built (${DEV_SERVER_JS})`);
  if (!existsSync(agentPath())) missing.push(`agent program not built (${agentPath()})`);
  return missing.length ? missing.join("; ") : null;
}

export async function startDevServer(args = []) {
  if (!existsSync(DEV_SERVER_JS)) throw new Error(`dev server is not built: ${DEV_SERVER_JS} (npm run build in tools/dev-server)`);
  const p = startProcess("dev-server", process.execPath, [DEV_SERVER_JS, "--viewer", ...args]);
  const line = await p.waitForLine(/dev-server: ready /, 20_000);
  p.ports = JSON.parse(line.slice(line.indexOf("{")));
  return p;
}

export async function devGet(path) {
  const res = await fetch(`${HTTP_URL}${path}`);
  const body = await res.json().catch(() => null);
  if (!res.ok) throw new Error(`GET ${path}: ${res.status} ${JSON.stringify(body)}`);
  return body;
}

export async function devPost(path, body = {}) {
  const res = await fetch(`${HTTP_URL}${path}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  const answer = await res.json().catch(() => null);
  if (!res.ok) throw new Error(`POST ${path}: ${res.status} ${JSON.stringify(answer)}`);
  return answer;
}

export function viewerUrl({ code, name, org, record, autojoin = true } = {}) {
  const q = new URLSearchParams();
  if (code) q.set("code", code);
  if (name) q.set("name", name);
  if (org) q.set("org", org);
  if (record) q.set("record", String(record));
  if (autojoin && code) q.set("autojoin", "1");
  return `${HTTP_URL}/viewer/?${q}`;
}

// ---------------------------------------------------------------- agent

let nextDebugPort = 9333 + (process.pid % 200) * 5;

/** Starts the agent with its web view's debugging port and connects to the main page. */
export async function startAgent({ args = [], env = {}, connect = true, name = "agent" } = {}) {
  const bin = agentPath();
  if (!existsSync(bin)) throw new Error(`agent program missing: ${bin}`);
  const port = nextDebugPort++;
  // Only the debugging port: QTWEBENGINE_CHROMIUM_FLAGS would replace the Chromium switches the
  // shell passes itself (no sandbox as root, no GPU under Xvfb).
  const agentEnv = { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, ...env };
  const proc = startProcess(name, bin, args, { env: agentEnv });
  proc.debugPort = port;
  if (!connect) return { proc };
  let page;
  try {
    page = await Promise.race([
      connectToPage(port, /^vistelo-app:\/\/local\/(index\.html)?(\?.*)?$/, { timeout: 60_000 }),
      proc.exitPromise.then((e) => { throw new Error(`agent exited early ${JSON.stringify(e)}; log: ${proc.logPath}`); }),
    ]);
    await page.send("Runtime.enable");
    page.on("Runtime.consoleAPICalled", (ev) => proc.lines.push(`console.${ev.type}: ${ev.args.map((a) => a.value ?? a.description).join(" ")}`));
    await page.waitFor(`!!document.querySelector(".code") && !!document.querySelector("#monitor-picker option")`, { timeout: 30_000, what: "the main window's content" });
  } catch (err) {
    await stopProcess(proc);
    throw err;
  }
  return { proc, page, port, stop: async () => { page.close(); await stopProcess(proc, 5000); } };
}

/** Reads the main window the way a person sees it. */
export function mainView(page) {
  return page.eval(`(() => {
    const t = (s) => document.querySelector(s)?.textContent.trim() ?? null;
    const picker = document.querySelector("#monitor-picker");
    return {
      code: t(".code"),
      status: t(".status"),
      buttons: [...document.querySelectorAll(".actions button")].map((b) => ({ text: b.textContent.trim(), disabled: b.disabled })),
      picker: picker && { value: picker.value, disabled: picker.disabled, options: [...picker.options].map((o) => o.textContent) },
      chat: [...document.querySelectorAll(".chat-row")].map((r) => ({ mine: r.classList.contains("mine"), text: r.querySelector(".bubble")?.textContent })),
      title: document.title,
    };
  })()`);
}

/** Picks a monitor in the picker the way a person does: set the option, fire change. */
export function pickMonitor(page, optionText) {
  return page.eval(`(() => {
    const s = document.querySelector("#monitor-picker");
    const o = [...s.options].find((o) => o.textContent.startsWith(${JSON.stringify(optionText)}));
    if (!o) throw new Error("no option " + ${JSON.stringify(optionText)} + " in " + [...s.options].map((o) => o.textContent).join(" | "));
    s.focus();
    s.value = o.value;
    s.dispatchEvent(new Event("input", { bubbles: true }));
    s.dispatchEvent(new Event("change", { bubbles: true }));
    return o.value;
  })()`);
}

// ---------------------------------------------------------------- X helpers

export function helperPath(name) {
  const p = join(HELPERS_DIR, name);
  if (!existsSync(p)) throw new Error(`X helper missing: ${p} (tests/e2e/run builds it)`);
  return p;
}

/** A window at a fixed place that paints on command (see x-canvas.cpp). */
export async function startCanvas(rect, name = "e2e-canvas") {
  const proc = startProcess(name, helperPath("x-canvas"), [rect.x, rect.y, rect.width, rect.height, name].map(String), { stdin: "pipe" });
  const ready = await proc.waitForLine(/^ready \d+/, 10_000);
  const queue = [];
  createInterface({ input: proc.child.stdout }).on("line", (l) => {
    if (l.startsWith("ok ") || l.startsWith("error ")) queue.shift()?.(l);
  });
  const cmd = (line, timeout = 60_000) => new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`x-canvas: no answer to ${line}`)), timeout);
    queue.push((l) => {
      clearTimeout(t);
      if (l.startsWith("error")) reject(new Error(l));
      else resolve(l.split(" ").slice(1).map(Number));
    });
    proc.child.stdin.write(line + "\n");
  });
  return {
    proc,
    window: Number(ready.split(" ")[1]),
    pattern: (seed = 1) => cmd(`pattern ${seed}`),
    /** Resolves with the epoch time in ms when the X server had drawn the rectangle. */
    fill: async (x, y, w, h, rgb) => (await cmd(`fill ${x} ${y} ${w} ${h} ${rgb}`))[0],
    anim: async (fps, seconds) => (await cmd(`anim ${fps} ${seconds}`, seconds * 1000 + 30_000))[1],
    raise: () => cmd("raise"),
    buttons: () => proc.lines.filter((l) => l.startsWith("event button")).map((l) => l.split(" ").slice(2).map(Number)),
    stop: () => stopProcess(proc),
  };
}

/** A focusable window that logs the text of its key presses to a file. */
export async function startTypeSink(rect, logFile, name = "e2e-type-sink") {
  const proc = startProcess(name, helperPath("x-type-sink"), [logFile, rect.x, rect.y, rect.width, rect.height, name].map(String));
  const ready = await proc.waitForLine(/^ready \d+/, 10_000);
  const window = Number(ready.split(" ")[1]);
  return {
    proc,
    window,
    focus: () => x("xdotool", ["windowfocus", "--sync", String(window)]),
    text: () => (existsSync(logFile) ? readFileSync(logFile, "utf8") : ""),
    stop: () => stopProcess(proc),
  };
}

export function pointer() {
  const out = x("xdotool", ["getmouselocation", "--shell"]);
  const v = Object.fromEntries(out.trim().split("\n").map((l) => l.split("=")));
  return { x: Number(v.X), y: Number(v.Y), window: Number(v.WINDOW) };
}

/** Top-level windows whose name matches exactly, with geometry and map state. */
export function windowsNamed(name) {
  let ids = [];
  try {
    ids = x("xdotool", ["search", "--name", `^${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`]).trim().split("\n").filter(Boolean);
  } catch {
    return [];
  }
  return ids.map((id) => windowInfo(id)).filter(Boolean);
}

export function windowInfo(id) {
  let out;
  try { out = x("xwininfo", ["-id", String(id)]); } catch { return null; }
  const num = (label) => Number((out.match(new RegExp(`${label}:\\s+(-?\\d+)`)) ?? [])[1]);
  return {
    id: Number(id),
    x: num("Absolute upper-left X"),
    y: num("Absolute upper-left Y"),
    width: num("Width"),
    height: num("Height"),
    mapState: (out.match(/Map State:\s+(\w+)/) ?? [])[1],
  };
}

// ---------------------------------------------------------------- pixels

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
