// See bench/network/run. The driver shapes the link for each profile and runs one session on it
// (session.mjs, started on the agent's host), for each of --runs runs; it prints a table, or one JSON
// object per profile and run and then one summary per profile.
import { parseArgs } from "node:util";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import * as link from "../../rig/link/link.mjs";
import { exposeDevServer, nodeOn } from "../../rig/link/place.mjs";
import { goals, summarise } from "./goals.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const shaping = ["delay", "jitter", "kbit", "loss"];
const { values } = parseArgs({
  options: {
    profile: { type: "string" }, json: { type: "boolean", default: false }, runs: { type: "string", default: "1" },
    // The viewer sends no delivery answers: the agent paces as for a viewer without them.
    "no-answers": { type: "boolean", default: false },
    ...Object.fromEntries(shaping.map((k) => [k, { type: "string" }])),
  },
});
// A diagnostic run with the profile's shaping changed (one-way values as rig/link takes them).
const overrides = Object.fromEntries(shaping.filter((k) => values[k] !== undefined).map((k) => [k, values[k]]));
const names = values.profile ? [values.profile] : Object.keys(link.PROFILES);
for (const n of names) if (!link.PROFILES[n]) { console.error(`bench: unknown profile ${n} (${Object.keys(link.PROFILES).join(", ")})`); process.exit(2); }
const runs = Number(values.runs);
if (values["no-answers"]) process.env.BENCH_VIEWER_ANSWERS = "0";
if (!(runs >= 1)) { console.error("bench: --runs takes a count of at least 1"); process.exit(2); }

async function session(profile) {
  const { code, stdout } = await nodeOn("agent", join(here, "session.mjs"), [profile, JSON.stringify(overrides)]);
  const line = stdout.trim().split("\n").filter((l) => l.startsWith("{")).pop();
  if (code === 0 && line) return JSON.parse(line);
  throw new Error(`session on ${profile} failed (exit ${code}); logs in ${process.env.VISTELO_E2E_LOGS}`);
}

// One run is every profile once, so that each run's profiles share the machine's state of the moment.
const results = [];
let failed = false;
for (let run = 1; run <= runs; run++) {
  for (const name of names) {
    try {
      link.up(name, overrides);
      const measured = link.check();
      process.stderr.write(`bench: run ${run}: ${name}: ping ${measured.rtt_agent_to_viewer.avg_ms} ms, TCP ${measured.tcp_kbit_agent_to_viewer} kbit/s\n`);
      exposeDevServer();
      const r = { run, ...(await session(name)) };
      r.goals = goals(r);
      results.push(r);
      if (values.json) console.log(JSON.stringify(r));
    } catch (err) {
      failed = true;
      console.error(`bench: ${err.stack ?? err}`);
    } finally {
      try { link.down(); } catch { /* already gone */ }
    }
  }
}

const byProfile = names.map((n) => results.filter((r) => r.profile === n)).filter((rs) => rs.length);
const summaries = byProfile.map((rs) => summarise(rs));
if (values.json && runs > 1) for (const s of summaries) console.log(JSON.stringify(s));

if (!values.json && results.length) {
  const f = (v) => (v === null || v === undefined ? "–" : typeof v === "number" ? String(Math.round(v)) : String(v));
  // One figure over the runs: the median, and the least and the largest when there are several.
  const cell = (s, path, fmt = f) => {
    const x = s.figures[path];
    if (!x) return "–";
    return s.runs > 1 ? `${fmt(x.median)} (${fmt(x.min)}–${fmt(x.max)})` : fmt(x.median);
  };
  const one = (path, fmt) => (s) => cell(s, path, fmt);
  const two = (a, b) => (s) => `${cell(s, a)} / ${cell(s, b)}`;
  const tenth = (v) => (v === null || v === undefined ? "–" : v.toFixed(1));
  const rows = [
    ["round trip (ms)", one("rtt_ms")],
    ["link each way (kbit/s)", one("link_kbit")],
    ["loss (%)", one("loss_pct", tenth)],
    ["data channel bulk (kbit/s)", one("dc_bulk_kbit")],
    ["still screen change median / p95 (ms)", two("idle_change_ms.median", "idle_change_ms.p95")],
    ["animation fps at the viewer", one("anim_fps", tenth)],
    ["animation kbit/s at the viewer", one("anim_kbit")],
    ["animation frame bytes (median)", one("anim_frame_bytes")],
    ["viewer against the screen after it (PSNR dB)", one("anim_psnr_db", tenth)],
    ["change during animation median / p95 (ms)", two("anim_change_ms.median", "anim_change_ms.p95")],
    ["  reference sender median / p95 (ms)", two("ref_change_ms.median", "ref_change_ms.p95")],
    ["  reference paced on delivery median / p95 (ms)", two("ref_ack_change_ms.median", "ref_ack_change_ms.p95")],
    ["  first 10 s / last 10 s median (ms)", two("anim_change_ms.first10_median", "anim_change_ms.last10_median")],
    ["click median / p95 (ms)", two("click_ms.median", "click_ms.p95")],
    ["click during animation median / p95 (ms)", two("click_anim_ms.median", "click_anim_ms.p95")],
    ["largest bufferedAmount on frames (KiB)", one("max_buffered_kib")],
    ["5 s outage: restore to next paint (ms)", one("outage_resume_ms")],
    ["  restore to the viewer current (ms)", one("extra.outage_current_ms")],
    ["  reference sender (ms)", one("ref_outage_current_ms")],
    ["  reference paced on delivery (ms)", one("ref_ack_outage_current_ms")],
  ];
  // Goals: met in how many of the runs.
  const goalNames = [...new Set(summaries.flatMap((s) => Object.keys(s.goals)))];
  for (const g of goalNames) rows.push([`goal: ${g}`, (s) => (s.goals[g] ? `${s.goals[g].met}/${s.goals[g].of} ${s.goals[g].met === s.goals[g].of ? "✓" : "✗"}` : "")]);
  const head = ["", ...summaries.map((s) => s.profile)];
  const table = [head, ...rows.map(([label, fn]) => [label, ...summaries.map(fn)])];
  const widths = head.map((_, i) => Math.max(...table.map((row) => row[i].length)));
  console.log(runs > 1 ? `median (least–largest) of ${runs} runs` : "one run");
  for (const row of table) console.log(row.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join("  "));
}
process.exitCode = failed ? 1 : 0;
