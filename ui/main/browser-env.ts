// Everything the session logic takes from the page, gathered in one object so tests can swap each part.
import { bridge } from "../shared/bridge";
import type { SessionEnv } from "./session/env";

export function createSessionEnv(w: Window & typeof globalThis = window): SessionEnv {
  return {
    bridge,
    WebSocket: w.WebSocket,
    RTCPeerConnection: w.RTCPeerConnection,
    fetch: w.fetch.bind(w),
    now: () => Date.now(),
    // Bound to the window: browsers refuse these when called as methods of another object.
    setTimeout: (cb: () => void, ms?: number) => w.setTimeout(cb, ms),
    clearTimeout: (id?: number) => w.clearTimeout(id),
    setInterval: (cb: () => void, ms?: number) => w.setInterval(cb, ms),
    clearInterval: (id?: number) => w.clearInterval(id),
    random: () => Math.random(),
  };
}

