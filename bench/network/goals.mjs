// The goals each profile's figures are held to, and the summary of several runs.
import { quantile } from "./stats.mjs";

const CAPTURE_FPS = 1000 / 66;

/** The better (lower) of the two references' figures, whichever were measured. */
export function better(...figures) {
  const xs = figures.filter((v) => typeof v === "number");
  return xs.length ? Math.min(...xs) : undefined;
}

/**
 * Each goal that applies to one run's result: { value, bound, met }. RTT is the profile's round trip;
 * T_frame one animation frame's time at the data channel's bulk rate; the references are the plain
 * stop-and-wait senders measured on the same link in the same run, one paced on the channel's buffer and
 * one on the receiver's answers, and each goal takes the better of their figures.
 */
export function goals(r) {
  const out = {};
  const add = (name, value, bound) => {
    if (typeof value !== "number" || typeof bound !== "number") return;
    out[name] = { value: Math.round(value), bound: Math.round(bound), met: value <= bound };
  };
  const half = r.rtt_ms / 2;
  add("still change median ≤ RTT/2 + 60", r.idle_change_ms?.median, half + 60);
  add("still change p95 ≤ RTT/2 + 120", r.idle_change_ms?.p95, half + 120);
  add("click median ≤ RTT/2 + 30", r.click_ms?.median, half + 30);
  add("click during animation median ≤ RTT/2 + 30", r.click_anim_ms?.median, half + 30);
  const a = r.anim_change_ms ?? {};
  if (typeof a.first10_median === "number") add("last 10 s median ≤ 1.25 × first 10 s", a.last10_median, 1.25 * a.first10_median);
  if (r.profile === "lan") {
    const tFrame = r.dc_bulk_kbit > 0 ? (r.anim_frame_bytes * 8) / r.dc_bulk_kbit : null;
    if (tFrame !== null) add("change p95 ≤ RTT + 2 T_frame + 150", a.p95, r.rtt_ms + 2 * tFrame + 150);
  } else {
    add("change median ≤ 1.15 × better reference", a.median, 1.15 * better(r.ref_change_ms?.median, r.ref_ack_change_ms?.median));
    add("change p95 ≤ 1.15 × better reference", a.p95, 1.15 * better(r.ref_change_ms?.p95, r.ref_ack_change_ms?.p95));
    const current = better(r.ref_outage_current_ms, r.ref_ack_outage_current_ms);
    if (typeof current === "number") add("current after the outage ≤ better reference + 1000", r.extra?.outage_current_ms ?? Infinity, current + 1000);
  }
  // The transport is used wherever the animation needs more than 70 % of it.
  const wanted = (r.anim_frame_bytes * 8 * CAPTURE_FPS) / 1000;
  if (wanted > 0.7 * r.dc_bulk_kbit) add("animation kbit/s ≥ 0.7 × bulk (as a shortfall)", 0.7 * r.dc_bulk_kbit - r.anim_kbit, 0);
  add("outage: next paint ≤ 2000", r.outage_resume_ms ?? Infinity, 2000);
  return out;
}

/** Every numeric figure of a result, by its dotted path. */
function figures(r, prefix = "", out = {}) {
  for (const [k, v] of Object.entries(r)) {
    if (k === "goals" || k === "run") continue;
    const path = prefix + k;
    if (typeof v === "number") out[path] = v;
    else if (v && typeof v === "object" && !Array.isArray(v)) figures(v, `${path}.`, out);
  }
  return out;
}

/** One profile's runs: each figure's median, least and largest, and how many runs met each goal. */
export function summarise(results) {
  const all = results.map((r) => figures(r));
  const paths = [...new Set(all.flatMap((f) => Object.keys(f)))];
  const summary = { profile: results[0].profile, runs: results.length, figures: {}, goals: {} };
  for (const p of paths) {
    const xs = all.map((f) => f[p]).filter((v) => typeof v === "number");
    summary.figures[p] = { median: quantile(xs, 0.5), min: Math.min(...xs), max: Math.max(...xs) };
  }
  for (const r of results) {
    for (const [name, g] of Object.entries(r.goals ?? {})) {
      const s = (summary.goals[name] ??= { met: 0, of: 0 });
      s.of++;
      if (g.met) s.met++;
    }
  }
  return summary;
}
