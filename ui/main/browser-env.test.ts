import { describe, expect, it } from "vitest";
import { bridge } from "../shared/bridge";
import { createSessionEnv } from "./browser-env";

describe("createSessionEnv", () => {
  it("calls the window's timers and fetch on the window itself, as browsers require", async () => {
    const seen: string[] = [];
    const w = {
      WebSocket: class {},
      RTCPeerConnection: class {},
      fetch(this: unknown) {
        seen.push(this === w ? "fetch" : "fetch: wrong this");
        return Promise.resolve(new Response("{}"));
      },
      setTimeout(this: unknown, cb: () => void) {
        seen.push(this === w ? "setTimeout" : "setTimeout: wrong this");
        cb();
        return 1;
      },
      clearTimeout(this: unknown) {
        seen.push(this === w ? "clearTimeout" : "clearTimeout: wrong this");
      },
      setInterval(this: unknown) {
        seen.push(this === w ? "setInterval" : "setInterval: wrong this");
        return 2;
      },
      clearInterval(this: unknown) {
        seen.push(this === w ? "clearInterval" : "clearInterval: wrong this");
      },
    };
    const env = createSessionEnv(w as unknown as Window & typeof globalThis);
    let fired = false;
    expect(env.setTimeout(() => (fired = true), 10)).toBe(1);
    env.clearTimeout(1);
    expect(env.setInterval(() => {}, 1000)).toBe(2);
    env.clearInterval(2);
    await env.fetch("http://127.0.0.1:43127/api/agent/latest?platform=windows", { cache: "no-store", signal: new AbortController().signal });
    expect(fired).toBe(true);
    expect(seen).toEqual(["setTimeout", "clearTimeout", "setInterval", "clearInterval", "fetch"]);
    expect(env.bridge).toBe(bridge);
    expect(env.WebSocket).toBe(w.WebSocket);
    const t = env.now();
    expect(Math.abs(t - Date.now())).toBeLessThan(1000);
    const r = env.random();
    expect(r >= 0 && r < 1).toBe(true);
  });
});
