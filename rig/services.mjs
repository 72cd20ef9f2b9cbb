// The dev server (signaling, updates, viewer, test hooks) and the agent with its web view's
// debugging port, and the main window read as a person sees it.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { connectToPage } from "./cdp.mjs";
import { onHost } from "./link/link.mjs";
import { PRESET, ROOT, startProcess, stopProcess } from "./procs.mjs";
import { windowsNamed, x } from "./xdisplay.mjs";

/** The agent's main window title, as the X server lists it. */
export const TITLE_MAIN = "Vistelo — 고객 에이전트";

/** Moves the agent's main window to where `at` says (given the window, as `windowsNamed` lists it):
 * out of the shared picture for the benchmarks, or beside it for the demo. */
export function moveMainWindow(at) {
  const w = windowsNamed(TITLE_MAIN)[0];
  if (!w) return null;
  const [px, py] = at(w);
  x("xdotool", ["windowmove", String(w.id), String(px), String(py)]);
  return w;
}

export const SIGNAL_PORT = 43128;
export const HTTP_PORT = 43127;
export const HTTP_URL = `http://127.0.0.1:${HTTP_PORT}`;

/** Finds the agent program: $VISTELO_AGENT, else the build tree of the preset. */
export function agentPath(preset = PRESET) {
  if (process.env.VISTELO_AGENT) return process.env.VISTELO_AGENT;
  return join(ROOT, "build", preset, "src", "app", "vistelo-agent");
}


export const DEV_SERVER_JS = process.env.VISTELO_DEV_SERVER_JS || join(ROOT, "tools", "dev-server", "dist", "src", "server.js");

/** Why the scenarios cannot run here, or null. */
export function missingParts() {
  const missing = [];
  if (!existsSync(DEV_SERVER_JS)) missing.push(`dev server not built (${DEV_SERVER_JS})`);
  if (!existsSync(agentPath())) missing.push(`agent program not built (${agentPath()})`);
  return missing.length ? missing.join("; ") : null;
}

/** host: "viewer" or "agent" runs it on that host of rig/link (inside `link enter`); default here. */
export async function startDevServer(args = [], { host } = {}) {
  if (!existsSync(DEV_SERVER_JS)) throw new Error(`dev server is not built: ${DEV_SERVER_JS} (npm run build in tools/dev-server)`);
  const argv = [DEV_SERVER_JS, "--viewer", ...args];
  const p = startProcess("dev-server", ...(host ? onHost(host, process.execPath, argv) : [process.execPath, argv]));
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
