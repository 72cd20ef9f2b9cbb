// The shaped link for Node scripts (tests and benchmarks): the same operations as rig/link/link,
// which must run inside `link enter`.
import { execFileSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const LINK = join(dirname(fileURLToPath(import.meta.url)), "link");
const NS = { agent: "vl-agent", viewer: "vl-viewer" };
function run(...args) {
  try {
    return execFileSync(LINK, args.map(String), { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
  } catch (err) {
    throw new Error(`link ${args.join(" ")}: ${err.stderr?.trim() || err.message}`);
  }
}

export const PROFILES = {
  lan: { rtt_ms: 0, jitter_ms: 0, kbit: 0, loss_pct: 0 },
  broadband: { rtt_ms: 30, jitter_ms: 0, kbit: 20000, loss_pct: 0 },
  mobile: { rtt_ms: 120, jitter_ms: 20, kbit: 5000, loss_pct: 0.5 },
  poor: { rtt_ms: 300, jitter_ms: 0, kbit: 1500, loss_pct: 2 },
};

/** Builds or reshapes the link; opts: { delay, jitter, kbit, loss } as "A" or "A/B" one-way values. */
export function up(profile, opts = {}) {
  const args = ["up", profile];
  for (const k of ["delay", "jitter", "kbit", "loss"]) if (opts[k] !== undefined) args.push(`--${k}`, String(opts[k]));
  return JSON.parse(run(...args));
}
export const cut = () => run("cut");
export const restore = () => run("restore");
export const down = () => run("down");
export const check = () => JSON.parse(run("check"));
export const addr = (host) => run("addr", host);
/** The viewer's 127.0.0.1:port answers on the agent's 127.0.0.1:port, across the link. */
export const expose = (port) => run("expose", port);

/** argv prefix that runs a command on a host: spawn(...onHost("viewer", "chromium", ...args)). */
export function onHost(host, cmd, args = []) {
  if (!NS[host]) throw new Error(`no host ${host}`);
  return ["ip", ["netns", "exec", NS[host], cmd, ...args]];
}
