// See bench/network/run. The driver shapes the link for each profile and runs one session on it
// (session.mjs, started on the agent's host); it prints a table, or one JSON object per profile.
import { parseArgs } from "node:util";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import * as link from "../../rig/link/link.mjs";
import { exposeDevServer, nodeOn } from "../../rig/link/place.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const shaping = ["delay", "jitter", "kbit", "loss"];
const { values } = parseArgs({
  options: { profile: { type: "string" }, json: { type: "boolean", default: false }, ...Object.fromEntries(shaping.map((k) => [k, { type: "string" }])) },
});
// A diagnostic run with the profile's shaping changed (one-way values as rig/link takes them).
const overrides = Object.fromEntries(shaping.filter((k) => values[k] !== undefined).map((k) => [k, values[k]]));
const names = values.profile ? [values.profile] : Object.keys(link.PROFILES);
for (const n of names) if (!link.PROFILES[n]) { console.error(`bench: unknown profile ${n} (${Object.keys(link.PROFILES).join(", ")})`); process.exit(2); }

async function session(profile) {
  const { code, stdout } = await nodeOn("agent", join(here, "session.mjs"), [profile, JSON.stringify(overrides)]);
  const line = stdout.trim().split("\n").filter((l) => l.startsWith("{")).pop();
  if (code === 0 && line) return JSON.parse(line);
  throw new Error(`session on ${profile} failed (exit ${code}); logs in ${process.env.VISTELO_E2E_LOGS}`);
}

const results = [];
let failed = false;
for (const name of names) {
  try {
    link.up(name, overrides);
    const measured = link.check();
    process.stderr.write(`bench: ${name}: ping ${measured.rtt_agent_to_viewer.avg_ms} ms, TCP ${measured.tcp_kbit_agent_to_viewer} kbit/s\n`);
    exposeDevServer();
    const r = await session(name);
    results.push(r);
    if (values.json) console.log(JSON.stringify(r));
  } catch (err) {
    failed = true;
    console.error(`bench: ${err.stack ?? err}`);
  } finally {
    try { link.down(); } catch { /* already gone */ }
  }
}

if (!values.json && results.length) {
  const f = (v) => (v === null || v === undefined ? "–" : typeof v === "number" ? String(Math.round(v)) : String(v));
  const q = (o) => `${f(o?.median)} / ${f(o?.p95)}`;
  const rows = [
    ["round trip (ms)", (r) => f(r.rtt_ms)],
    ["link each way (kbit/s)", (r) => f(r.link_kbit)],
    ["loss (%)", (r) => f(r.loss_pct)],
    ["data channel bulk (kbit/s)", (r) => f(r.dc_bulk_kbit)],
    ["still screen change median / p95 (ms)", (r) => q(r.idle_change_ms)],
    ["animation fps at the viewer", (r) => (r.anim_fps ?? 0).toFixed(1)],
    ["animation kbit/s at the viewer", (r) => f(r.anim_kbit)],
    ["animation frame bytes (median)", (r) => f(r.anim_frame_bytes)],
    ["change during animation median / p95 (ms)", (r) => q(r.anim_change_ms)],
    ["  first 10 s / last 10 s median (ms)", (r) => `${f(r.anim_change_ms?.first10_median)} / ${f(r.anim_change_ms?.last10_median)}`],
    ["click median / p95 (ms)", (r) => q(r.click_ms)],
    ["click during animation median / p95 (ms)", (r) => q(r.click_anim_ms)],
    ["largest bufferedAmount on frames (KiB)", (r) => f(r.max_buffered_kib)],
    ["5 s outage: restore to next paint (ms)", (r) => f(r.outage_resume_ms)],
  ];
  const head = ["", ...results.map((r) => r.profile)];
  const table = [head, ...rows.map(([label, fn]) => [label, ...results.map(fn)])];
  const widths = head.map((_, i) => Math.max(...table.map((row) => row[i].length)));
  for (const row of table) console.log(row.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join("  "));
}
process.exitCode = failed ? 1 : 0;
