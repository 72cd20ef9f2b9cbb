// A small DevTools-protocol client for the agent's Qt web view (Chromium 102), which Playwright
// cannot drive: raw Runtime.evaluate to read the page, Input.* for trusted clicks and typing.
// Run as a program it evaluates one expression (see the end of this file).
import { pathToFileURL } from "node:url";

// Node's own WebSocket where there is one (Node 20 behind --experimental-websocket), so that a caller
// without the rig's node packages can run this file; the ws package otherwise. Both speak the
// onopen/onmessage/onclose/onerror interface used below.
const NativeWebSocket = globalThis.WebSocket;
const WebSocketImpl = NativeWebSocket ?? (await import("ws")).default;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Lists the debuggable pages at host:port; [] while the endpoint is not up yet. */
export async function listTargets(port, host = "127.0.0.1") {
  try {
    const res = await fetch(`http://${host}:${port}/json/list`);
    return res.ok ? await res.json() : [];
  } catch {
    return [];
  }
}

/** Waits for a page whose URL matches (a RegExp, or a string the URL starts with), then connects to it. */
export async function connectToPage(port, url, { timeout = 60_000, interval = 250 } = {}) {
  const matches = typeof url === "string" ? (u) => u.startsWith(url) : (u) => url.test(u);
  const until = Date.now() + timeout;
  let seen = [];
  while (Date.now() < until) {
    seen = await listTargets(port);
    const t = seen.find((p) => p.type === "page" && matches(p.url) && p.webSocketDebuggerUrl);
    if (t) return CdpPage.connect(t.webSocketDebuggerUrl, t);
    await sleep(interval);
  }
  throw new Error(`no page matching ${url} on port ${port}; seen: ${seen.map((p) => p.url).join(", ") || "none"}`);
}

export class CdpPage {
  static connect(wsUrl, target) {
    return new Promise((resolve, reject) => {
      // Screenshots of a large window exceed the ws package's default message limit.
      const ws = NativeWebSocket
        ? new NativeWebSocket(wsUrl)
        : new WebSocketImpl(wsUrl, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024 });
      ws.onopen = () => resolve(new CdpPage(ws, target));
      ws.onerror = (e) => reject(new Error(`cannot connect to ${wsUrl}: ${e.message ?? e.type}`));
    });
  }

  constructor(ws, target) {
    this.ws = ws;
    this.target = target;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Map();
    this.closed = false;
    ws.onerror = () => {};  // a failure shows as the close that follows
    ws.onmessage = (event) => {
      const msg = JSON.parse(String(event.data));
      if (msg.id !== undefined) {
        const p = this.pending.get(msg.id);
        if (!p) return;
        this.pending.delete(msg.id);
        if (msg.error) p.reject(new Error(`${p.method}: ${msg.error.message}`));
        else p.resolve(msg.result);
      } else {
        for (const fn of this.listeners.get(msg.method) ?? []) fn(msg.params);
      }
    };
    ws.onclose = () => {
      this.closed = true;
      for (const p of this.pending.values()) p.reject(new Error(`${p.method}: connection closed`));
      this.pending.clear();
    };
  }

  send(method, params = {}) {
    if (this.closed) return Promise.reject(new Error(`${method}: connection closed`));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.ws.send(JSON.stringify({ id, method, params }));
    });
  }

  on(method, fn) {
    if (!this.listeners.has(method)) this.listeners.set(method, []);
    this.listeners.get(method).push(fn);
  }

  /** Evaluates an expression in the page and returns its value (promises are awaited). */
  async eval(expression) {
    const r = await this.send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) {
      const d = r.exceptionDetails;
      throw new Error(`page: ${d.exception?.description ?? d.text}`);
    }
    return r.result.value;
  }

  /** Polls an expression until it is truthy; returns its value. */
  async waitFor(expression, { timeout = 30_000, interval = 100, what } = {}) {
    const until = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        last = await this.eval(expression);
        if (last) return last;
      } catch (err) {
        last = String(err);
      }
      if (Date.now() > until) throw new Error(`timed out after ${timeout} ms waiting for ${what ?? expression}; last: ${JSON.stringify(last)}`);
      await sleep(interval);
    }
  }

  /** The viewport rectangle of the first visible element matching a selector (and text, if given). */
  rectOf(selector, text) {
    return this.eval(`(() => {
      const text = ${JSON.stringify(text ?? null)};
      for (const el of document.querySelectorAll(${JSON.stringify(selector)})) {
        if (text !== null && el.textContent.trim() !== text) continue;
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) continue;
        el.scrollIntoView({ block: "nearest" });
        const s = el.getBoundingClientRect();
        return { x: s.x, y: s.y, width: s.width, height: s.height, disabled: !!el.disabled };
      }
      return null;
    })()`);
  }

  /** A trusted click at viewport coordinates, as a mouse would make it. */
  async clickAt(x, y) {
    await this.send("Input.dispatchMouseEvent", { type: "mouseMoved", x, y });
    await this.send("Input.dispatchMouseEvent", { type: "mousePressed", x, y, button: "left", buttons: 1, clickCount: 1 });
    await this.send("Input.dispatchMouseEvent", { type: "mouseReleased", x, y, button: "left", buttons: 0, clickCount: 1 });
  }

  /** Clicks the centre of the button with exactly this text; fails when it is absent or disabled. */
  async clickButton(text, { timeout = 15_000 } = {}) {
    const until = Date.now() + timeout;
    let r = null;
    while (Date.now() < until) {
      r = await this.rectOf("button", text);
      if (r && !r.disabled) break;
      await sleep(100);
    }
    if (!r) throw new Error(`no button "${text}"`);
    if (r.disabled) throw new Error(`button "${text}" is disabled`);
    await this.clickAt(r.x + r.width / 2, r.y + r.height / 2);
    return r;
  }

  /** Types text into the focused element through the input method path. */
  insertText(text) {
    return this.send("Input.insertText", { text });
  }

  async pressEnter() {
    const base = { key: "Enter", code: "Enter", windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13 };
    await this.send("Input.dispatchKeyEvent", { type: "rawKeyDown", ...base });
    await this.send("Input.dispatchKeyEvent", { type: "char", text: "\r", ...base });
    await this.send("Input.dispatchKeyEvent", { type: "keyUp", ...base });
  }

  async screenshot(path) {
    const { data } = await this.send("Page.captureScreenshot", { format: "png" });
    if (path) {
      const { writeFile } = await import("node:fs/promises");
      await writeFile(path, Buffer.from(data, "base64"));
    }
    return Buffer.from(data, "base64");
  }

  close() {
    this.ws.close();
  }
}

/**
 * Evaluates an expression in the first page whose URL starts with `prefix`, retrying while the page
 * is still loading its first document; the value, or an error.
 */
export async function evaluateInPage(port, prefix, expression, { timeout = 20_000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const page = await connectToPage(port, prefix, { timeout: Math.max(0, deadline - Date.now()), interval: 100 });
    try {
      return await page.eval(expression);
    } catch (err) {
      if (Date.now() > deadline || !/context|Cannot find|ready|connection closed/.test(String(err))) throw err;
      await sleep(100);
    } finally {
      page.close();
    }
  }
}

// usage: node [--experimental-websocket] cdp.mjs <port> <url prefix> <expression>
// Prints the JSON of the value; exits 1 on an exception or when no page shows up in time, 2 when the
// page does not answer (a hung page must not hang the caller).
if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [port, prefix, expression] = process.argv.slice(2);
  setTimeout(() => {
    process.stderr.write(`cdp: no answer in time for ${expression}\n`);
    process.exit(2);
  }, 40_000).unref();
  try {
    const value = await evaluateInPage(Number(port), prefix, expression);
    process.stdout.write(JSON.stringify(value ?? null));
    process.exit(0);
  } catch (err) {
    process.stderr.write(String(err?.stack ?? err) + "\n");
    process.exit(1);
  }
}
