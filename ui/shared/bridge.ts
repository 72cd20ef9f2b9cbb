// The pages' one door to the shell. The shell's transport is taken once, when the page starts. A page
// without it gets a bridge that refuses everything: a broken shell must show as an error, not as a world
// that only seems to work. The harness and the tests install their fake explicitly (shared/fake.ts).
import { Channel, setDefaultChannelHost, type ChannelHost } from "./channel";
import { QtBridge, connectQtProxy, hasQtTransport, labelFromPath } from "./qt";
import type { AppConfig, AppWindow, Bridge } from "./types";

export { DEFAULT_CONFIG, parseConfig } from "./config";
export { checkOpenableUrl } from "./open-url";
export { Channel } from "./channel";
export { QtBridge, connectQtProxy, hasQtTransport, type QtBridgeProxy } from "./qt";

export type { AppConfig, AppWindow, AttentionLevel, Bridge, Platform } from "./types";

/** A bridge the page can run on: its channels are live ones, routed by this host. */
export type HostedBridge = Bridge<Channel> & ChannelHost;

/** What every call on a page without the shell rejects with. */
export const NO_SHELL_TEXT = "앱 내부 연결이 없어 요청을 처리할 수 없습니다.";

/** The one console line of a page without the shell. */
export const NO_SHELL_LOG = "bridge: this page has no shell transport (qt.webChannelTransport); every call is refused";

/** Stands in when the shell's transport is missing: refuses every call and says so once on the console. */
class MissingBridge implements HostedBridge {
  private told = false;
  private win: AppWindow | null = null;

  tell(): void {
    if (this.told) return;
    this.told = true;
    console.error(NO_SHELL_LOG);
  }

  private refuse<T>(): Promise<T> {
    this.tell();
    return Promise.reject(NO_SHELL_TEXT);
  }

  invoke<T>(): Promise<T> {
    return this.refuse();
  }

  listen(): () => void {
    this.tell();
    return () => {};
  }

  emitTo(): Promise<void> {
    return this.refuse();
  }

  createChannel(onmessage: (data: ArrayBuffer) => void): Channel {
    return new Channel(onmessage, this);
  }

  attachChannel(): number {
    this.tell();
    throw new Error(NO_SHELL_TEXT);
  }

  detachChannel(): void {}

  currentWindow(): AppWindow {
    this.tell();
    this.win ??= {
      label: labelFromPath(globalThis.location?.pathname ?? "/"),
      isFocused: () => this.refuse(),
      isMinimized: () => this.refuse(),
      onFocusChanged: () => () => {},
      requestUserAttention: () => this.refuse(),
    };
    return this.win;
  }

  appVersion(): Promise<string> {
    return this.refuse();
  }

  openUrl(): Promise<void> {
    return this.refuse();
  }

  appConfig(): Promise<AppConfig> {
    return this.refuse();
  }
}

function chooseBridge(): HostedBridge {
  if (hasQtTransport(globalThis)) return new QtBridge(connectQtProxy(globalThis));
  return new MissingBridge();
}

const initial = chooseBridge();
setDefaultChannelHost(initial);
/** The page's bridge: the shell's, one installed by the harness or a test, or the refusing stand-in. */
export let bridge: HostedBridge = initial;

/** Replaces the page's bridge (the harness, tests). */
export function installBridge<B extends HostedBridge>(b: B): B {
  bridge = b;
  setDefaultChannelHost(b);
  return b;
}

/** False when the page has neither the shell nor an installed bridge; that case is told once on the console. */
export function hasBridge(): boolean {
  if (!(bridge instanceof MissingBridge)) return true;
  bridge.tell();
  return false;
}

export function invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  return bridge.invoke<T>(name, args);
}

export function listen(event: string, handler: (payload: unknown) => void): () => void {
  return bridge.listen(event, handler);
}

export function emitTo(label: string, event: string, payload: unknown): Promise<void> {
  return bridge.emitTo(label, event, payload);
}

export function createChannel(onmessage: (data: ArrayBuffer) => void): Channel {
  return bridge.createChannel(onmessage);
}

export function currentWindow(): AppWindow {
  return bridge.currentWindow();
}

export function appVersion(): Promise<string> {
  return bridge.appVersion();
}

export function openUrl(url: string): Promise<void> {
  return bridge.openUrl(url);
}

export function appConfig(): Promise<AppConfig> {
  return bridge.appConfig();
}
