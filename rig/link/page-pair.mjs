// Two plain Chromium pages, one on each host of the link, joined by one ordered reliable data channel:
// what the browser's own transport does on the shaped link, with nothing of the agent in the way.
// The network benchmark measures its bulk ceiling and its reference sender on it. Run on the agent's
// host (as bench/network's session is): the sending page starts here, the receiving one across the link.
import { launchViewerBrowser } from "../browser.mjs";
import { launchBrowserOn } from "./place.mjs";

const GATHER = `(pc) => new Promise((r) => { if (pc.iceGatheringState === "complete") r(); pc.addEventListener("icegatheringstatechange", () => pc.iceGatheringState === "complete" && r()); })`;

/**
 * Resolves once the channel is open: `sender` has `window.pc` and `window.dc` (binary, the channel
 * `label`), `receiver` has `window.pc` and `window.onChannel`, which receives the channel as it
 * arrives (set before the offer is answered, by `setup`). `close()` ends both browsers.
 */
export async function pagePair(label, setupReceiver = "") {
  const [a, b] = await Promise.all([launchViewerBrowser(), launchBrowserOn("viewer")]);
  const close = () => Promise.all([a.close(), b.close()]);
  try {
    const [sender, receiver] = await Promise.all([a.newPage(), b.newPage()]);
    const offer = await sender.evaluate(`(async () => {
      const pc = window.pc = new RTCPeerConnection();
      window.dc = pc.createDataChannel(${JSON.stringify(label)});
      dc.binaryType = "arraybuffer";
      await pc.setLocalDescription(await pc.createOffer());
      await (${GATHER})(pc);
      return pc.localDescription.sdp; })()`);
    const answer = await receiver.evaluate(`(async (sdp) => {
      const pc = window.pc = new RTCPeerConnection();
      ${setupReceiver}
      pc.ondatachannel = (e) => { e.channel.binaryType = "arraybuffer"; window.onChannel?.(e.channel); };
      await pc.setRemoteDescription({ type: "offer", sdp });
      await pc.setLocalDescription(await pc.createAnswer());
      await (${GATHER})(pc);
      return pc.localDescription.sdp; })(${JSON.stringify(offer)})`);
    await sender.evaluate(`(async (sdp) => {
      await pc.setRemoteDescription({ type: "answer", sdp });
      await new Promise((r, j) => { if (dc.readyState === "open") r(); dc.onopen = r; setTimeout(() => j(new Error("the pair's channel did not open")), 20000); });
    })(${JSON.stringify(answer)})`);
    return { sender, receiver, close };
  } catch (err) {
    await close();
    throw err;
  }
}
