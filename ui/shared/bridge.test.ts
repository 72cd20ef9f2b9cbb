import { afterEach, describe, expect, it, vi } from "vitest";

type BridgeModule = typeof import("./bridge");

/** A fresh copy of the bridge module, which chooses its transport when it loads. */
async function loadBridge(): Promise<BridgeModule> {
  vi.resetModules();
  return import("./bridge");
}

afterEach(() => {
  vi.restoreAllMocks();
  delete (globalThis as { qt?: unknown }).qt;
  delete (globalThis as { QWebChannel?: unknown }).QWebChannel;
});

describe("a page without the shell", () => {
  const refusals: [string, (b: BridgeModule) => Promise<unknown>][] = [
    ["invoke", (b) => b.invoke("get_monitors")],
    ["emitTo", (b) => b.emitTo("overlay", "pen", {})],
    ["appVersion", (b) => b.appVersion()],
    ["appConfig", (b) => b.appConfig()],
    ["openUrl", (b) => b.openUrl("https://example.com/")],
    ["isFocused", (b) => b.currentWindow().isFocused()],
    ["isMinimized", (b) => b.currentWindow().isMinimized()],
    ["requestUserAttention", (b) => b.currentWindow().requestUserAttention("critical")],
  ];

  it("refuses every call with one text and says so on the console exactly once", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const b = await loadBridge();
    expect(log).not.toHaveBeenCalled();
    for (const [name, call] of refusals) await expect(call(b), name).rejects.toBe(b.NO_SHELL_TEXT);
    expect(typeof b.listen("pen", () => {})).toBe("function");
    expect(() => new b.Channel(() => {})).toThrow(b.NO_SHELL_TEXT);
    expect(b.hasBridge()).toBe(false);
    expect(b.hasBridge()).toBe(false);
    expect(log.mock.calls).toEqual([[b.NO_SHELL_LOG]]);
  });

  it("is silent when the harness or a test installs its bridge before any use", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const b = await loadBridge();
    const { installFakeBridge } = await import("./fake");
    const fake = installFakeBridge().answer("get_monitors", []);
    expect(b.hasBridge()).toBe(true);
    await expect(b.invoke("get_monitors")).resolves.toEqual([]);
    expect(new b.Channel(() => {}).id).toBe(1);
    expect(fake.calls.map((c) => c.name)).toEqual(["get_monitors"]);
    expect(log).not.toHaveBeenCalled();
  });

  it("takes the shell's transport when it is there", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const invoked: string[] = [];
    const proxy = {
      invoke: (_id: number, name: string) => invoked.push(name),
      answered: { connect() {} },
      event: { connect() {} },
      channelMessage: { connect() {} },
      focusChanged: { connect() {} },
    };
    Object.assign(globalThis, {
      qt: { webChannelTransport: {} },
      QWebChannel: class {
        constructor(_t: unknown, init: (c: { objects: Record<string, unknown> }) => void) {
          init({ objects: { bridge: proxy } });
        }
      },
    });
    const b = await loadBridge();
    expect(b.hasBridge()).toBe(true);
    expect(b.bridge).toBeInstanceOf(b.QtBridge);
    void b.invoke("get_monitors");
    await new Promise((r) => setTimeout(r, 0));
    expect(invoked).toEqual(["get_monitors"]);
    expect(log).not.toHaveBeenCalled();
  });
});
