// The reference senders: what an ideal stop-and-wait stream gets from the same link, measured beside the
// agent. Two plain Chromium pages (rig/link/page-pair.mjs) and one ordered reliable data channel;
// frames of a given size in messages of at most 98,304 bytes. The next frame goes as soon as the
// channel's bufferedAmount is 0 ("buffer"), or once the receiver has answered every message of the
// last one ("delivery": it answers each message with the count received, as the viewer does). Nothing
// is captured or encoded, so what they show is the transport's own latency on the link for frames of
// that size.
import { sleep } from "../../rig/procs.mjs";
import { pagePair } from "../../rig/link/page-pair.mjs";
import { medP95, quantile } from "./stats.mjs";

const MESSAGE_LIMIT = 98_304;

/** The message sizes of one frame of `bytes`. */
export function framePieces(bytes) {
  const pieces = [];
  for (let left = Math.max(1, Math.round(bytes)); left > 0; left -= MESSAGE_LIMIT) pieces.push(Math.min(left, MESSAGE_LIMIT));
  return pieces;
}

/**
 * For `instants` spread evenly over [from, to): the time until the first frame whose send began at
 * or after the instant has arrived. sends and arrivals are per frame, in order (arrival null: not yet).
 */
export function changeDelays(sends, arrivals, from, to, instants) {
  const out = [];
  let k = 0;
  for (let i = 0; i < instants; i++) {
    const at = from + ((i + 0.5) / instants) * (to - from);
    while (k < sends.length && sends[k] < at) k++;
    if (k < sends.length && arrivals[k] != null) out.push(arrivals[k] - at);
  }
  return out;
}

const SENDER = `(pieces, pacing) => {
  const { dc } = window.pair;
  const bufs = pieces.map((n) => {
    const b = new Uint8Array(n);
    for (let o = 0; o < n; o += 65536) crypto.getRandomValues(b.subarray(o, Math.min(n, o + 65536)));
    return b.buffer;
  });
  window.ref = { sends: [], stop: false, sent: 0, delivered: 0 };
  let waiting = false;
  const next = () => {
    waiting = false;
    if (ref.stop) return;
    ref.sends.push(Date.now());
    for (const b of bufs) dc.send(b);
    ref.sent += bufs.length;
    waiting = true;
    // The low-buffer event fires when the amount falls to the threshold, 0; a send the transport
    // took at once leaves nothing to fall.
    if (pacing === "buffer" && dc.bufferedAmount === 0) setTimeout(check, 0);
  };
  const check = () => {
    if (!waiting) return;
    if (pacing === "buffer" ? dc.bufferedAmount === 0 : ref.delivered >= ref.sent) next();
  };
  dc.bufferedAmountLowThreshold = 0;
  if (pacing === "buffer") dc.onbufferedamountlow = check;
  else dc.onmessage = (e) => { ref.delivered = Math.max(ref.delivered, new DataView(e.data).getUint32(0, true)); check(); };
  next();
}`;

const RECEIVER = `window.got = []; window.onChannel = (ch) => { ch.onmessage = () => {
  got.push(Date.now());
  if (window.answer) { const b = new ArrayBuffer(4); new DataView(b).setUint32(0, got.length, true); ch.send(b); }
}; };`;

/**
 * Streams frames of `frameBytes` for `seconds`, then cuts the link for `outageMs` (cut() and
 * restore()); `pacing` is "buffer" or "delivery"; `from` sends from that page instead of a plain one.
 * Resolves with ref_change_ms {median, p95} over `instants` change instants, ref_outage_current_ms,
 * and what the run carried.
 */
export async function referenceSender({ frameBytes, pacing = "buffer", seconds = 30, instants = 2000, outageMs = 5000, outages = 1, cut, restore, log = () => {}, from = null }) {
  const pieces = framePieces(frameBytes);
  const pair = await pagePair("reference", `${RECEIVER} window.answer = ${pacing === "delivery"};`, from);
  try {
    const { sender, receiver } = pair;
    const arrivedFrames = async () => Math.floor((await receiver.evaluate("got.length")) / pieces.length);
    const firstSendAfter = (t) => sender.evaluate(`ref.sends.findIndex((s) => s >= ${t})`);
    /** Waits until the first frame sent at or after t has arrived; its arrival time, or null. */
    const untilArrived = async (t, timeoutMs) => {
      const end = Date.now() + timeoutMs;
      for (;;) {
        const k = await firstSendAfter(t);
        if (k >= 0 && (await arrivedFrames()) > k) {
          return receiver.evaluate(`got[${(k + 1) * pieces.length - 1}]`);
        }
        if (Date.now() > end) return null;
        await sleep(20);
      }
    };
    await sender.evaluate(`(${SENDER})(${JSON.stringify(pieces)}, ${JSON.stringify(pacing)})`);
    const from = Date.now();
    await sleep(seconds * 1000);
    const to = Date.now();
    log(`reference (${pacing}): ${await sender.evaluate("ref.sends.length")} frames of ${frameBytes} bytes sent in ${seconds} s`);
    // Every instant's frame has to be in before the cut.
    await untilArrived(to, 60_000);
    const sends = await sender.evaluate("ref.sends");
    const got = await receiver.evaluate("got");
    const arrivals = sends.map((_, k) => got[(k + 1) * pieces.length - 1] ?? null);
    const inWindow = sends.filter((s) => s >= from && s < to).length;
    const delays = changeDelays(sends, arrivals, from, to, instants);

    // With several outages the figure is their median, a cut the stream never recovered from the worst.
    const currents = [];
    for (let n = 0; n < outages; n++) {
      await sleep(n ? 3000 : 1000);
      cut();
      await sleep(outageMs);
      restore();
      const restoredAt = Date.now();
      const current = await untilArrived(restoredAt, 60_000);
      currents.push(current === null ? null : current - restoredAt);
    }
    await sender.evaluate("ref.stop = true");
    const round = (v) => (v === null ? null : Math.round(v));
    const { median, p95 } = medP95(delays);
    const lost = currents.filter((c) => c === null).length;
    return {
      ref_change_ms: { median: round(median), p95: round(p95) },
      ref_outage_current_ms: lost * 2 >= currents.length && lost ? null : quantile(currents.map((c) => c ?? Infinity), 0.5),
      ...(outages > 1 ? { ref_outage_current_list: currents } : {}),
      ref_fps: Math.round((inWindow / seconds) * 10) / 10,
      ref_kbit: Math.round((inWindow * frameBytes * 8) / 1000 / seconds),
      ref_instants: delays.length,
    };
  } finally {
    await pair.close();
  }
}
