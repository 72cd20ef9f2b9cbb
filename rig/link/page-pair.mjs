// Two plain Chromium pages, one on each host of the link, joined by one ordered reliable data channel:
// what the browser's own transport does on the shaped link, with nothing of the agent in the way.
// The network benchmark measures its bulk ceiling and its reference sender on it. Run on the agent's
// host (as bench/network's session is): the sending page starts here, the receiving one across the link.
import { launchViewerBrowser } from "../browser.mjs";
import { launchBrowserOn } from "./place.mjs";

const GATHER = `(pc) => new Promise((r) => { if (pc.iceGatheringState === "complete") r(); pc.addEventListener("icegatheringstatechange", () => pc.iceGatheringState === "complete" && r()); })`;

/**
 * Resolves once the channel is open: on `sender`, `window.pair` holds `pc` and `dc` (binary, the
 * channel `label`); on `receiver`, `window.pair.pc`, and `window.onChannel`, which receives the channel
 * as it arrives (set up by `setupReceiver` before the offer is answered). `close()` ends what it
 * started. `from`, a page with `evaluate(expression)`, sends instead of a page of its own: the
 * agent's web view, for what its older transport gives on the same link.
 */
export async function pagePair(label, setupReceiver = "", from = null) {
  const [a, b] = await Promise.all([from ? null : launchViewerBrowser(), launchBrowserOn("viewer")]);
  let sender = from;
  const close = async () => {
    if (from) await from.evaluate("window.pair?.pc.close()").catch(() => {});
    await Promise.all([a?.close(), b.close()]);
  };
  try {
    sender ??= await a.newPage();
    const receiver = await b.newPage();
    const offer = await sender.evaluate(`(async () => {
      const pc = new RTCPeerConnection();
      const dc = pc.createDataChannel(${JSON.stringify(label)});
      window.pair = { pc, dc };
      dc.binaryType = "arraybuffer";
      await pc.setLocalDescription(await pc.createOffer());
      await (${GATHER})(pc);
      return pc.localDescription.sdp; })()`);
    const answer = await receiver.evaluate(`(async (sdp) => {
      const pc = new RTCPeerConnection();
      window.pair = { pc };
      ${setupReceiver}
      pc.ondatachannel = (e) => { e.channel.binaryType = "arraybuffer"; window.onChannel?.(e.channel); };
      await pc.setRemoteDescription({ type: "offer", sdp });
      await pc.setLocalDescription(await pc.createAnswer());
      await (${GATHER})(pc);
      return pc.localDescription.sdp; })(${JSON.stringify(offer)})`);
    await sender.evaluate(`(async (sdp) => {
      const { pc, dc } = window.pair;
      await pc.setRemoteDescription({ type: "answer", sdp });
      await new Promise((r, j) => { if (dc.readyState === "open") r(); dc.onopen = r; setTimeout(() => j(new Error("the pair's channel did not open")), 20000); });
    })(${JSON.stringify(answer)})`);
    return { sender, receiver, close };
  } catch (err) {
    await close();
    throw err;
  }
}
