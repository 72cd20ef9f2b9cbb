// Real transport: the shell's `bridge` QObject reached over Qt WebChannel.
import { base64ToArrayBuffer, type Channel } from "./channel";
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
  /** where this load's channels connect, each adding "/<id>"; "" when they come as `channelMessage` */
  channelSocket?(cb: (url: string) => void): void;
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

/** The little of a WebSocket a channel uses. */
export interface ChannelSocket {
  binaryType: string;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: (() => void) | null;
  close(): void;
}

export type ChannelSocketOpener = (url: string) => ChannelSocket;

const openWebSocket: ChannelSocketOpener = (url) => new WebSocket(url) as unknown as ChannelSocket;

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
  private readonly openSocket: ChannelSocketOpener;
  private socketBase: Promise<string> | null = null;
  private readonly sockets = new Map<number, ChannelSocket>();

  constructor(
    proxy: Promise<QtBridgeProxy>,
    pathname = globalThis.location?.pathname ?? "/",
    openSocket: ChannelSocketOpener = openWebSocket,
  ) {
    super();
    this.pathname = pathname;
    this.openSocket = openSocket;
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

  /** The shell's frame socket for this load, asked once; "" where the shell has none. */
  private socketUrl(): Promise<string> {
    this.socketBase ??= this.ready
      .then((p) =>
        p.channelSocket ? new Promise<string>((r) => p.channelSocket!((url) => r(String(url ?? "")))) : "",
      )
      .catch(() => "");
    return this.socketBase;
  }

  /**
   * Each channel has a connection of its own to the shell's frame socket, where one runs: every
   * message arrives there as bytes, in order. The shell holds what it sends before the connection is
   * up. A connection that ends closes its channel, so that the shell's sends fail rather than vanish.
   */
  override attachChannel(channel: Channel): number {
    const id = super.attachChannel(channel);
    void this.socketUrl().then((base) => {
      if (!base || !this.channel(id) || this.sockets.has(id)) return;
      const socket = this.openSocket(`${base}/${id}`);
      socket.binaryType = "arraybuffer";
      socket.onmessage = (ev) => {
        if (ev.data instanceof ArrayBuffer) this.deliverToChannel(id, ev.data);
      };
      socket.onclose = () => {
        if (this.sockets.get(id) !== socket) return;
        this.sockets.delete(id);
        this.channel(id)?.close();
      };
      this.sockets.set(id, socket);
    });
    return id;
  }

  override detachChannel(id: number): void {
    const socket = this.sockets.get(id);
    this.sockets.delete(id);
    socket?.close();
    super.detachChannel(id);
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
