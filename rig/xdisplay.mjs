// The test display: a private Xvfb with two RandR monitors and a compositor, the X clients
// (x-canvas, x-type-sink), and what xdotool and xwininfo tell about windows and the pointer.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { PRESET, ROOT, sleep, startProcess, stopProcess } from "./procs.mjs";

/** Where the build puts the X clients (rig/x-clients). */
export const X_CLIENTS_DIR = process.env.VISTELO_X_CLIENTS || join(ROOT, "build", PRESET, "rig", "x-clients");

// The monitors of the test display (the same layout as the native X11 tests use).
export const SCREEN = { width: 3360, height: 1100 };
export const LEFT = { x: 0, y: 200, width: 1440, height: 900, primary: true };
export const RIGHT = { x: 1440, y: 0, width: 1920, height: 1080, primary: false };


export function x(cmd, args, env = {}) {
  return execFileSync(cmd, args, { env: { ...process.env, ...env }, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}

/** A private Xvfb with the two RandR monitors and xcompmgr; sets process.env.DISPLAY unless told not to. */
export async function startX({ compositor = true, setDisplay = true } = {}) {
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
  setMonitor("LEFT", env);
  setMonitor("RIGHT", env);
  if (setDisplay) process.env.DISPLAY = display;
  let xcompmgr = null;
  if (compositor) {
    xcompmgr = startProcess("xcompmgr", "xcompmgr", [], { env });
    await sleep(300);
    if (xcompmgr.exited) throw new Error(`xcompmgr exited; log: ${xcompmgr.logPath}`);
  }
  return { display, xvfb, xcompmgr, monitors: x("xrandr", ["--listmonitors"], env) };
}

// The RandR monitors of the test display as xrandr --setmonitor takes them; "*" marks the primary
// monitor, and the sizes in millimetres give about 96 dpi.
const mm = (px) => Math.round((px * 25.4) / 96);
const monitorArgs = (name) =>
  name === "LEFT"
    ? ["*LEFT", `${LEFT.width}/${mm(LEFT.width)}x${LEFT.height}/${mm(LEFT.height)}+${LEFT.x}+${LEFT.y}`, "screen"]
    : ["RIGHT", `${RIGHT.width}/${mm(RIGHT.width)}x${RIGHT.height}/${mm(RIGHT.height)}+${RIGHT.x}+${RIGHT.y}`, "none"];

/** A primary (shared) monitor of another size, before startX: the second one moves to its right. */
export function setPrimarySize(width, height) {
  LEFT.width = width;
  LEFT.height = height;
  RIGHT.x = LEFT.x + width;
  SCREEN.width = RIGHT.x + RIGHT.width;
  SCREEN.height = Math.max(LEFT.y + height, RIGHT.y + RIGHT.height);
}

/** Adds (or puts back) one of the two monitors of the test display. */
export function setMonitor(name, env = {}) {
  x("xrandr", ["--setmonitor", ...monitorArgs(name)], env);
}

/** Removes a monitor, as unplugging it would. */
export function deleteMonitor(name, env = {}) {
  x("xrandr", ["--delmonitor", name], env);
}

/** Names of the RandR monitors, in the server's order. */
export function monitorNames(env = {}) {
  return x("xrandr", ["--listmonitors"], env).split("\n").slice(1).map((l) => l.trim().split(/\s+/).at(-1)).filter(Boolean);
}

export function xClientPath(name) {
  const p = join(X_CLIENTS_DIR, name);
  if (!existsSync(p)) throw new Error(`X client missing: ${p} (the CMake build of preset ${PRESET} builds it)`);
  return p;
}

/** A window at a fixed place that paints on command (see x-canvas.cpp). */
export async function startCanvas(rect, name = "e2e-canvas") {
  const proc = startProcess(name, xClientPath("x-canvas"), [rect.x, rect.y, rect.width, rect.height, name].map(String), { stdin: "pipe" });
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
  const proc = startProcess(name, xClientPath("x-type-sink"), [logFile, rect.x, rect.y, rect.width, rect.height, name].map(String));
  const ready = await proc.waitForLine(/^ready \d+/, 10_000);
  const window = Number(ready.split(" ")[1]);
  return {
    proc,
    window,
    focus: () => x("xdotool", ["windowfocus", "--sync", String(window)]),
    // A key of our own through the X server: it lands in the log after every key the server took before.
    key: (keysym) => x("xdotool", ["key", keysym]),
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
