// Where a session's parts run on the shaped link: the dev server and the viewer's Chromium on the
// viewer's host, and a Node script on the agent's host, where the agent and its X server then run as
// that script's children (so its DevTools port and X display are local to it). The network
// benchmark and the link-cut fault scenario place their sessions so.
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { CHROMIUM, launchViewerBrowser } from "../browser.mjs";
import { ROOT } from "../procs.mjs";
import { HTTP_PORT, SIGNAL_PORT } from "../services.mjs";
import * as link from "./link.mjs";

const ON_AGENT = join(dirname(fileURLToPath(import.meta.url)), "on-agent.mjs");

/** A start of Debian's Chromium that enters the host, for playwright-core's executablePath. */
export function chromiumOn(host) {
  const dir = process.env.VISTELO_LINK_DIR ?? join(ROOT, "build", "link");
  mkdirSync(dir, { recursive: true });
  const wrapper = join(dir, `chromium-on-${host}`);
  const [cmd, args] = link.onHost(host, CHROMIUM);
  const quoted = [cmd, ...args].map((a) => `'${a.replaceAll("'", "'\\''")}'`).join(" ");
  writeFileSync(wrapper, `#!/bin/sh\nexec ${quoted} "$@"\n`);
  chmodSync(wrapper, 0o755);
  return wrapper;
}

/** The viewer's browser (rig/browser.mjs) on a host of the link. */
export const launchBrowserOn = (host, opts = {}) => launchViewerBrowser({ ...opts, executablePath: chromiumOn(host) });

/** The dev server's two ports on the viewer's host answer on the agent's loopback, across the link. */
export function exposeDevServer() {
  link.expose(HTTP_PORT);
  link.expose(SIGNAL_PORT);
}

/** Runs `node script ...args` on a host; stdout is collected, stderr passed through. */
export function nodeOn(host, script, args = [], { env } = {}) {
  const [cmd, argv] = link.onHost(host, process.execPath, [script, ...args]);
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, argv, { stdio: ["ignore", "pipe", "inherit"], env: { ...process.env, ...env } });
    let stdout = "";
    child.stdout.setEncoding("utf8").on("data", (d) => { stdout += d; });
    child.once("error", reject);
    child.once("close", (code, signal) => resolve({ code, signal, stdout }));
  });
}

/**
 * From anywhere as root: a fresh link of its own (`link enter`, so its namespaces are private and
 * everything on it ends with it) shaped by profile, the dev server's ports exposed, and `node script
 * ...args` run on the agent's host. Resolves with its exit status, stdout and stderr.
 */
export function runOnFreshLink(script, args = [], { profile = "lan", env, timeoutMs = 10 * 60_000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [ON_AGENT, profile, script, ...args], {
      stdio: ["ignore", "pipe", "pipe"],
      env: { ...process.env, ...env },
      detached: true,
    });
    let stdout = "", stderr = "";
    child.stdout.setEncoding("utf8").on("data", (d) => { stdout += d; });
    child.stderr.setEncoding("utf8").on("data", (d) => { stderr += d; });
    // The whole link ends with its first process: killing the group ends the namespaces' content.
    const timer = setTimeout(() => { try { process.kill(-child.pid, "SIGKILL"); } catch { /* gone */ } }, timeoutMs);
    child.once("error", (err) => { clearTimeout(timer); reject(err); });
    child.once("close", (code, signal) => { clearTimeout(timer); resolve({ code, signal, stdout, stderr }); });
  });
}
