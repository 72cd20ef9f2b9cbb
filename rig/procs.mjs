// Processes of a test run: each in its own process group with its own log file; stopAll() ends them
// all, and runs on exit and on SIGINT/SIGTERM unless the script listens itself.
import { spawn } from "node:child_process";
import { createWriteStream, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const LOG_DIR = process.env.VISTELO_E2E_LOGS || join(ROOT, "build", "e2e", "logs");
/** The CMake preset whose build tree holds the agent and the X clients. */
export const PRESET = process.env.VISTELO_PRESET || "ci";


const running = new Set();
let logSeq = 0;

// The agent's single-instance socket lives in $XDG_RUNTIME_DIR. Without a directory of this run's own,
// an agent of another run on the machine (another checkout's tests, a demo) would answer in place of
// ours, and ours would hand over and exit; the processes of one run still find each other.
let runtimeDir = null;
function runRuntimeDir() {
  if (runtimeDir === null) {
    runtimeDir = mkdtempSync(join(tmpdir(), "vistelo-rig-"));
    process.once("exit", () => rmSync(runtimeDir, { recursive: true, force: true }));
  }
  return runtimeDir;
}

/** Starts a process in its own process group, logging to LOG_DIR/<name>-<n>.log. */
export function startProcess(name, cmd, args, { env, stdin = "ignore", extraFds = [], cwd } = {}) {
  mkdirSync(LOG_DIR, { recursive: true });
  const logPath = join(LOG_DIR, `${String(++logSeq).padStart(2, "0")}-${name}.log`);
  const log = createWriteStream(logPath);
  const child = spawn(cmd, args, {
    cwd: cwd ?? ROOT,
    env: { ...process.env, XDG_RUNTIME_DIR: runRuntimeDir(), ...env },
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
