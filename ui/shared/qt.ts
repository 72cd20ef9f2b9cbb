// Real transport: the shell's `bridge` QObject reached over Qt WebChannel.
import { base64ToArrayBuffer, splitStreamRecords, type Channel } from "./channel";
import type { AppConfig, AppWindow, AttentionLevel, Bridge } from "./types";
import { parseConfig } from "./config";
import { checkOpenableUrl } from "./open-url";
import { PageSide } from "./page-side";

/** Our own declarations of what the web channel's proxy of the shell object offers. */
export interface QtSignal<A extends unknown[]> {
  connect(cb: (...args: A) => void): void;
}

export interface QtBridgeProxy {
  invoke(id: number, name: string, argsJson: string): void;
  emitTo(label: string, event: string, payloadJson: string, done?: () => void): void;
  isFocused(cb: (focused: boolean) => void): void;
  isMinimized(cb: (minimized: boolean) => void): void;
  requestUserAttention(level: string, done?: () => void): void;
  openUrl(url: string, cb: (error: string) => void): void;
  closeChannel(id: number): void;
  /** the token of this page load's channel stream; "" when the messages come as `channelMessage` */
  channelStream(cb: (token: string) => void): void;
  readonly label: string;
  readonly appVersion: string;
  readonly config: string;
  readonly answered: QtSignal<[number, boolean, string]>;
  readonly event: QtSignal<[string, string]>;
  readonly channelMessage: QtSignal<[number, string]>;
  readonly focusChanged: QtSignal<[boolean]>;
}

interface QtWebChannelCtor {
  new (transport: unknown, init: (channel: { objects: Record<string, unknown> }) => void): unknown;
}

interface QtGlobals {
  qt?: { webChannelTransport?: unknown };
  QWebChannel?: QtWebChannelCtor;
}

export function hasQtTransport(w: unknown = globalThis): boolean {
  const g = w as QtGlobals;
  return !!(g.qt && g.qt.webChannelTransport);
}

/** Adds the shell-served client script; resolves once it has run. */
export function insertChannelScript(doc: Document = document): Promise<void> {
  return new Promise((resolve, reject) => {
    const el = doc.createElement("script");
    el.src = "/qwebchannel.js";
    el.addEventListener("load", () => resolve(), { once: true });
    el.addEventListener("error", () => reject(new Error("qwebchannel.js did not load")), { once: true });
    (doc.head ?? doc.documentElement).appendChild(el);
  });
}

/** Opens the web channel and hands back the shell object's proxy. */
export async function connectQtProxy(
  w: unknown = globalThis,
  loadScript: () => Promise<void> = () => insertChannelScript(),
): Promise<QtBridgeProxy> {
  const g = w as QtGlobals;
  if (!g.QWebChannel) await loadScript();
  const Ctor = g.QWebChannel;
  if (!Ctor) throw new Error("QWebChannel is missing after loading qwebchannel.js");
  const transport = g.qt?.webChannelTransport;
  return new Promise((resolve, reject) => {
    new Ctor(transport, (channel) => {
      const obj = channel.objects.bridge as QtBridgeProxy | undefined;
      if (obj) resolve(obj);
      else reject(new Error("the shell registered no bridge object"));
    });
  });
}

/** GETs a URL of the page's own origin as bytes; rejects unless the answer came whole. */
export type BytesGetter = (url: string) => Promise<ArrayBuffer>;

/** XHR rather than fetch(): this web view's fetch() cannot read the page scheme. */
export const xhrBytes: BytesGetter = (url) =>
  new Promise((resolve, reject) => {
    const x = new XMLHttpRequest();
    x.open("GET", url);
    x.responseType = "arraybuffer";
    x.onload = () => (x.status === 200 && x.response instanceof ArrayBuffer ? resolve(x.response) : reject(x.status));
    x.onerror = () => reject(0);
    x.onabort = () => reject(0);
    x.send();
  });

/** As an uncaught error of the page's own, where the web view offers it. */
function reportUncaught(e: unknown): void {
  const g = globalThis as { reportError?: (e: unknown) => void };
  if (typeof g.reportError === "function") g.reportError(e);
  else console.error(e);
}

/** Polls in a row that may fail before the page gives its channels up. */
const STREAM_RETRIES = 3;
const STREAM_RETRY_MS = 100;
const STREAM_PATH = "/__channels/";

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

export class QtBridge extends PageSide implements Bridge<Channel> {
  private readonly ready: Promise<QtBridgeProxy>;
  private proxy: QtBridgeProxy | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly pathname: string;
  private win: AppWindow | null = null;
  private readonly getBytes: BytesGetter;
  /** ids of the channels this page holds, for the stream's poll loop */
  private readonly liveIds = new Set<number>();
  private pumping = false;

  constructor(
    proxy: Promise<QtBridgeProxy>,
    pathname = globalThis.location?.pathname ?? "/",
    getBytes: BytesGetter = xhrBytes,
  ) {
    super();
    this.pathname = pathname;
    this.getBytes = getBytes;
    this.ready = proxy.then((p) => {
      this.wire(p);
      return p;
    });
    // A failed connection surfaces through each call; keep it from being an unhandled rejection here.
    this.ready.catch(() => {});
  }

  private wire(p: QtBridgeProxy): void {
    this.proxy = p;
    p.answered.connect((id, ok, payload) => this.onAnswered(id, ok, payload));
    p.event.connect((name, json) => this.onEvent(name, json));
    p.channelMessage.connect((id, b64) => {
      // Decoded only for a channel the page still holds.
      if (this.channel(id)) this.deliverToChannel(id, base64ToArrayBuffer(b64));
    });
    p.focusChanged.connect((focused) => this.deliverFocus(!!focused));
  }

  private onAnswered(id: number, ok: boolean, payload: string): void {
    const call = this.pending.get(id);
    if (!call) return;
    this.pending.delete(id);
    if (!ok) {
      call.reject(String(payload));
      return;
    }
    try {
      call.resolve(payload === "" || payload === undefined ? null : JSON.parse(payload));
    } catch {
      call.reject(`응답을 읽을 수 없습니다: ${payload}`);
    }
  }

  private onEvent(name: string, json: string): void {
    if (this.listenerCount(name) === 0) return;
    let payload: unknown;
    try {
      payload = JSON.parse(json);
    } catch {
      return;
    }
    this.deliverEvent(name, payload);
  }

  async invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
    // Serialise now: the caller may change its object before the channel is up.
    const argsJson = JSON.stringify(args ?? {});
    const p = await this.ready.catch((e) => Promise.reject(String(e?.message ?? e)));
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      p.invoke(id, name, argsJson);
    });
  }

  async emitTo(label: string, event: string, payload: unknown): Promise<void> {
    const json = JSON.stringify(payload === undefined ? null : payload);
    const p = await this.ready;
    await new Promise<void>((resolve) => p.emitTo(label, event, json, () => resolve()));
  }

  override attachChannel(channel: Channel): number {
    const id = super.attachChannel(channel);
    this.liveIds.add(id);
    void this.pump();
    return id;
  }

  override detachChannel(id: number): void {
    this.liveIds.delete(id);
    super.detachChannel(id);
  }

  /**
   * While the page holds a channel, one poll at a time waits on the shell for its messages; each
   * answer carries all that were queued, in order. A stream that keeps failing, or loses messages,
   * closes the channels, so that the shell's sends fail rather than vanish.
   */
  private async pump(): Promise<void> {
    if (this.pumping) return;
    this.pumping = true;
    try {
      const p = await this.ready;
      const token = await new Promise<string>((r) => p.channelStream((t) => r(String(t ?? ""))));
      if (!token) return; // messages come as channelMessage
      let failures = 0;
      while (this.liveIds.size > 0) {
        let body: ArrayBuffer;
        try {
          body = await this.getBytes(STREAM_PATH + token);
        } catch {
          // No answer taken, so nothing lost: the shell hands its queue over only in an answer.
          if (++failures >= STREAM_RETRIES) return this.closeLiveChannels();
          await new Promise((r) => setTimeout(r, STREAM_RETRY_MS));
          continue;
        }
        failures = 0;
        const records = splitStreamRecords(body);
        // Messages were lost: a stream with a hole in it must not go on as if whole.
        if (records === null) return this.closeLiveChannels();
        for (const [id, data] of records) {
          if (!this.channel(id)) continue;
          try {
            this.deliverToChannel(id, data);
          } catch (e) {
            // One handler's fault is its own: the stream goes on for the rest.
            reportUncaught(e);
          }
        }
      }
    } catch {
      // no shell: nothing can arrive
    } finally {
      this.pumping = false;
    }
  }

  private closeLiveChannels(): void {
    for (const id of [...this.liveIds]) this.channel(id)?.close();
  }

  protected channelClosed(id: number): void {
    this.ready.then((p) => p.closeChannel(id)).catch(() => {});
  }

  currentWindow(): AppWindow {
    if (this.win) return this.win;
    const self = this;
    this.win = {
      get label() {
        return self.proxy?.label || labelFromPath(self.pathname);
      },
      isFocused: () => self.ready.then((p) => new Promise<boolean>((r) => p.isFocused((v) => r(!!v)))),
      isMinimized: () => self.ready.then((p) => new Promise<boolean>((r) => p.isMinimized((v) => r(!!v)))),
      onFocusChanged: (cb) => self.addFocusListener(cb),
      requestUserAttention: (level: AttentionLevel) =>
        self.ready.then((p) => new Promise<void>((r) => p.requestUserAttention(level ?? "", () => r()))),
    };
    return this.win;
  }

  async appVersion(): Promise<string> {
    return String((await this.ready).appVersion ?? "");
  }

  async openUrl(url: string): Promise<void> {
    const bad = checkOpenableUrl(url);
    if (bad) throw bad;
    const p = await this.ready;
    const err = await new Promise<string>((r) => p.openUrl(url, (e) => r(e ?? "")));
    if (err) throw err;
  }

  async appConfig(): Promise<AppConfig> {
    return parseConfig((await this.ready).config);
  }
}

/** Window label from the page path, for the moment before the shell has told us. */
export function labelFromPath(pathname: string): string {
  if (pathname.endsWith("/overlay.html")) return "overlay";
  if (pathname.endsWith("/toast.html")) return "chat-toast";
  return "main";
}
