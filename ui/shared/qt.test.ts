import { describe, expect, it, vi } from "vitest";
import { QtBridge, connectQtProxy, insertChannelScript, type ChannelSocket, type QtBridgeProxy } from "./qt";

type Listener = (...args: never[]) => void;

/** A stand-in for the web channel's proxy of the shell object, recording every slot call. */
function fakeProxy(overrides: Partial<Record<string, unknown>> = {}) {
  const listeners: Record<string, Listener[]> = {};
  const signal = (name: string) => ({
    connect(cb: Listener) {
      (listeners[name] ??= []).push(cb);
    },
  });
  const fire = (name: string, ...args: unknown[]) => {
    for (const cb of listeners[name] ?? []) (cb as (...a: unknown[]) => void)(...args);
  };
  const slots = {
    invoke: vi.fn(),
    emitTo: vi.fn((_l: string, _e: string, _p: string, done?: () => void) => done?.()),
    isFocused: vi.fn((cb: (v: boolean) => void) => cb(true)),
    isMinimized: vi.fn((cb: (v: boolean) => void) => cb(false)),
    requestUserAttention: vi.fn((_level: string, done?: () => void) => done?.()),
    openUrl: vi.fn((_url: string, cb: (e: string) => void) => cb("")),
    closeChannel: vi.fn(),
  };
  const proxy = {
    ...slots,
    label: "main",
    appVersion: "0.5.5",
    config: JSON.stringify({ signalingUrl: "wss://x.example/ws", updateBaseUrl: "https://x.example", platform: "macos" }),
    answered: signal("answered"),
    event: signal("event"),
    channelMessage: signal("channelMessage"),
    focusChanged: signal("focusChanged"),
    ...overrides,
  };
  return { proxy: proxy as unknown as QtBridgeProxy, slots, fire };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

class FakeSocket implements ChannelSocket {
  binaryType = "blob";
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  closed = false;
  constructor(readonly url: string) {}
  close(): void {
    this.closed = true;
  }
  receive(bytes: number[]): void {
    this.onmessage?.({ data: new Uint8Array(bytes).buffer });
  }
}
const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

describe("QtBridge over the web channel", () => {
  it("matches answers to calls by id, whatever order they come back in", async () => {
    const { proxy, slots, fire } = fakeProxy();
    const b = new QtBridge(Promise.resolve(proxy));
    const first = b.invoke("get_monitors");
    const second = b.invoke("start_capture", { monitorId: 2 });
    const third = b.invoke("show_overlay", { monitorId: 0 });
    await flush();
    expect(slots.invoke.mock.calls).toEqual([
      [1, "get_monitors", "{}"],
      [2, "start_capture", '{"monitorId":2}'],
      [3, "show_overlay", '{"monitorId":0}'],
    ]);
    fire("answered", 3, false, "모니터를 찾을 수 없습니다.");
    fire("answered", 2, true, "null");
    fire("answered", 1, true, '[{"id":0,"name":"a"}]');
    fire("answered", 1, true, '"late duplicate"');
    await expect(first).resolves.toEqual([{ id: 0, name: "a" }]);
    await expect(second).resolves.toBeNull();
    // The rejection value is the error text itself, ready to show.
    await expect(third).rejects.toBe("모니터를 찾을 수 없습니다.");
  });

  it("holds calls made before the channel is up and sends them in order", async () => {
    const { proxy, slots } = fakeProxy();
    let ready!: (p: QtBridgeProxy) => void;
    const b = new QtBridge(new Promise((r) => (ready = r)));
    const args = { text: "a" };
    void b.invoke("show_chat_toast", args);
    args.text = "changed later";
    void b.invoke("hide_chat_toast");
    await flush();
    expect(slots.invoke).not.toHaveBeenCalled();
    ready(proxy);
    await flush();
    expect(slots.invoke.mock.calls.map((c) => [c[1], c[2]])).toEqual([
      ["show_chat_toast", '{"text":"a"}'],
      ["hide_chat_toast", "{}"],
    ]);
  });

  it("rejects every call with text when the channel never comes up", async () => {
    const b = new QtBridge(Promise.reject(new Error("qwebchannel.js did not load")));
    await expect(b.invoke("get_permissions")).rejects.toBe("qwebchannel.js did not load");
  });

  it("delivers events by name as parsed JSON, until unlistened", async () => {
    const { proxy, fire } = fakeProxy();
    const b = new QtBridge(Promise.resolve(proxy));
    await flush();
    const pens: unknown[] = [];
    const tickets: unknown[] = [];
    const stop = b.listen("pen", (p) => pens.push(p));
    b.listen("join-ticket", (p) => tickets.push(p));
    fire("event", "pen", '{"kind":"clear"}');
    fire("event", "join-ticket", '"T-1"');
    fire("event", "pen", "not json");
    stop();
    fire("event", "pen", '{"kind":"undo"}');
    expect(pens).toEqual([{ kind: "clear" }]);
    expect(tickets).toEqual(["T-1"]);
  });

  it("serialises channels in args and decodes their base64 messages in order", async () => {
    const { proxy, slots, fire } = fakeProxy();
    const b = new QtBridge(Promise.resolve(proxy));
    const got: [number, number[]][] = [];
    const a = b.createChannel((d) => got.push([1, [...new Uint8Array(d)]]));
    const c = b.createChannel((d) => got.push([2, [...new Uint8Array(d)]]));
    expect([a.id, c.id]).toEqual([1, 2]);
    expect(JSON.stringify(a)).toBe('{"__channel":1}');
    void b.invoke("attach_frame_channel", { channel: c });
    await flush();
    expect(slots.invoke.mock.calls[0][2]).toBe('{"channel":{"__channel":2}}');

    fire("channelMessage", 2, b64([0, 1, 255]));
    fire("channelMessage", 1, b64([7]));
    fire("channelMessage", 2, "");
    fire("channelMessage", 9, b64([9]));
    fire("channelMessage", 2, b64([128, 64]));
    expect(got).toEqual([
      [2, [0, 1, 255]],
      [1, [7]],
      [2, []],
      [2, [128, 64]],
    ]);

    c.close();
    await flush();
    expect(slots.closeChannel).toHaveBeenCalledWith(2);
    fire("channelMessage", 2, b64([1]));
    expect(got).toHaveLength(4);
  });

  it("gives each channel its own connection to the shell's frame socket, whose bytes arrive in order", async () => {
    const opened: FakeSocket[] = [];
    const { proxy, slots } = fakeProxy({ channelSocket: (cb: (u: string) => void) => cb("ws://127.0.0.1:4100/T0k") });
    const b = new QtBridge(Promise.resolve(proxy), "/index.html", (url) => {
      const s = new FakeSocket(url);
      opened.push(s);
      return s;
    });
    const got: [number, number[]][] = [];
    const a = b.createChannel((d) => got.push([1, [...new Uint8Array(d)]]));
    const c = b.createChannel((d) => got.push([2, [...new Uint8Array(d)]]));
    await flush();
    expect(opened.map((s) => [s.url, s.binaryType])).toEqual([
      ["ws://127.0.0.1:4100/T0k/1", "arraybuffer"],
      ["ws://127.0.0.1:4100/T0k/2", "arraybuffer"],
    ]);
    const [sa, sc] = opened;
    sc.receive([0, 1, 255]);
    sa.receive([7]);
    sc.receive([]);
    sc.onmessage?.({ data: "text is not a frame" });
    sc.receive([128, 64]);
    expect(got).toEqual([
      [2, [0, 1, 255]],
      [1, [7]],
      [2, []],
      [2, [128, 64]],
    ]);

    // The page closes one; the shell's end of the other goes away: both channels are closed for good.
    a.close();
    expect(sa.closed).toBe(true);
    sc.onclose?.();
    expect(c.closed).toBe(true);
    await flush();
    expect(slots.closeChannel.mock.calls).toEqual([[1], [2]]);
    sc.receive([1]);
    expect(got).toHaveLength(4);
  });

  it("opens no connection for a channel closed before the shell said where", async () => {
    const opened: string[] = [];
    let answer!: (url: string) => void;
    const { proxy } = fakeProxy({ channelSocket: (cb: (u: string) => void) => (answer = cb) });
    const b = new QtBridge(Promise.resolve(proxy), "/index.html", (url) => {
      opened.push(url);
      return new FakeSocket(url);
    });
    b.createChannel(() => {}).close();
    const kept = b.createChannel(() => {});
    await flush();
    answer("ws://127.0.0.1:4100/T0k");
    await flush();
    expect(opened).toEqual([`ws://127.0.0.1:4100/T0k/${kept.id}`]);
  });

  it("reports the window's focus, minimised state and attention requests", async () => {
    const { proxy, slots, fire } = fakeProxy();
    const b = new QtBridge(Promise.resolve(proxy), "/toast.html");
    const w = b.currentWindow();
    expect(w.label).toBe("chat-toast"); // from the path until the shell has answered
    await flush();
    expect(w.label).toBe("main");
    await expect(w.isFocused()).resolves.toBe(true);
    await expect(w.isMinimized()).resolves.toBe(false);
    const seen: boolean[] = [];
    const stop = w.onFocusChanged((f) => seen.push(f));
    fire("focusChanged", false);
    fire("focusChanged", true);
    stop();
    fire("focusChanged", false);
    expect(seen).toEqual([false, true]);
    await w.requestUserAttention("critical");
    await w.requestUserAttention(null);
    expect(slots.requestUserAttention.mock.calls.map((c) => c[0])).toEqual(["critical", ""]);
  });

  it("opens only web, mail and phone addresses and passes the shell's error on", async () => {
    const { proxy, slots } = fakeProxy();
    const b = new QtBridge(Promise.resolve(proxy));
    await b.openUrl("https://x.example/setup.dmg");
    await b.openUrl("mailto:help@x.example");
    for (const bad of ["javascript:alert(1)", "file:///etc/passwd", "x-apple.systempreferences:foo", "not a url"])
      await expect(b.openUrl(bad)).rejects.toMatch(/^열 수 없는 주소입니다/);
    expect(slots.openUrl.mock.calls.map((c) => c[0])).toEqual(["https://x.example/setup.dmg", "mailto:help@x.example"]);
    slots.openUrl.mockImplementation((_u: string, cb: (e: string) => void) => cb("no handler"));
    await expect(b.openUrl("tel:+8210")).rejects.toBe("no handler");
  });

  it("reads version and configuration from the shell object", async () => {
    const { proxy } = fakeProxy();
    const b = new QtBridge(Promise.resolve(proxy));
    await expect(b.appVersion()).resolves.toBe("0.5.5");
    await expect(b.appConfig()).resolves.toEqual({
      signalingUrl: "wss://x.example/ws",
      updateBaseUrl: "https://x.example",
      platform: "macos",
    });
    const odd = new QtBridge(Promise.resolve(fakeProxy({ config: '{"platform":"linux"}' }).proxy));
    await expect(odd.appConfig()).resolves.toEqual({
      signalingUrl: "ws://127.0.0.1:43128/ws",
      updateBaseUrl: "http://127.0.0.1:43127",
      platform: "windows",
    });
  });

  it("emits to another window with the payload as JSON text", async () => {
    const { proxy, slots } = fakeProxy();
    const b = new QtBridge(Promise.resolve(proxy));
    await b.emitTo("overlay", "pen", { kind: "laser", x: 0.5, y: 0.5, color: "#ff0000" });
    expect(slots.emitTo.mock.calls[0].slice(0, 3)).toEqual([
      "overlay",
      "pen",
      '{"kind":"laser","x":0.5,"y":0.5,"color":"#ff0000"}',
    ]);
  });
});

describe("connectQtProxy", () => {
  function fakeGlobals() {
    const transport = { send() {} };
    const seen: unknown[] = [];
    class FakeWebChannel {
      constructor(t: unknown, init: (ch: { objects: Record<string, unknown> }) => void) {
        seen.push(t);
        queueMicrotask(() => init({ objects: { bridge: { label: "overlay" } } }));
      }
    }
    return { g: { qt: { webChannelTransport: transport } } as Record<string, unknown>, transport, seen, FakeWebChannel };
  }

  it("loads the client script only when QWebChannel is not there yet", async () => {
    const { g, transport, seen, FakeWebChannel } = fakeGlobals();
    const load = vi.fn(async () => {
      g.QWebChannel = FakeWebChannel;
    });
    const proxy = await connectQtProxy(g, load);
    expect(load).toHaveBeenCalledTimes(1);
    expect(seen).toEqual([transport]);
    expect(proxy.label).toBe("overlay");
    await connectQtProxy(g, load);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("fails when the script leaves no QWebChannel behind", async () => {
    const { g } = fakeGlobals();
    await expect(connectQtProxy(g, async () => {})).rejects.toThrow(/QWebChannel/);
  });

  it("adds the shell-served script element", async () => {
    const doc = document.implementation.createHTMLDocument("t");
    const appended: HTMLScriptElement[] = [];
    doc.head.appendChild = ((el: HTMLScriptElement) => {
      appended.push(el);
      queueMicrotask(() => el.dispatchEvent(new Event("load")));
      return el;
    }) as typeof doc.head.appendChild;
    await insertChannelScript(doc);
    expect(appended).toHaveLength(1);
    expect(appended[0].getAttribute("src")).toBe("/qwebchannel.js");
  });
});
