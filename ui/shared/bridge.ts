// The pages' one door to the shell. The transport is chosen once, when the page starts.
import { Channel, setDefaultChannelHost, type ChannelHost } from "./channel";
import { FakeBridge, type FakeBridgeOptions } from "./fake";
import { QtBridge, connectQtProxy, hasQtTransport } from "./qt";

export { DEFAULT_CONFIG, parseConfig } from "./config";
export { checkOpenableUrl } from "./open-url";
export { Channel } from "./channel";
export { FakeBridge, type FakeBridgeOptions, type FakeCall, type CommandHandler } from "./fake";
export { QtBridge, connectQtProxy, hasQtTransport, type QtBridgeProxy } from "./qt";

export type Platform = "windows" | "macos";

export interface AppConfig {
  signalingUrl: string;
  updateBaseUrl: string;
  platform: Platform;
}

export type AttentionLevel = "critical" | null;

export interface AppWindow {
  /** "main", "overlay" or "chat-toast" */
  readonly label: string;
  isFocused(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  /** called with true when the window gains focus, false when it loses it */
  onFocusChanged(cb: (focused: boolean) => void): () => void;
  requestUserAttention(level: AttentionLevel): Promise<void>;
}

export interface Bridge {
  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  createChannel(onmessage: (data: ArrayBuffer) => void): Channel;
  currentWindow(): AppWindow;
  appVersion(): Promise<string>;
  openUrl(url: string): Promise<void>;
  appConfig(): Promise<AppConfig>;
}

type HostedBridge = Bridge & ChannelHost;

function chooseBridge(): HostedBridge {
  if (hasQtTransport(globalThis)) return new QtBridge(connectQtProxy(globalThis));
  return new FakeBridge();
}

/** The page's bridge: the shell's when it is there, else an in-page fake (tests, the harness). */
const initial = chooseBridge();
setDefaultChannelHost(initial);
export let bridge: Bridge = initial;

function install<B extends HostedBridge>(b: B): B {
  bridge = b;
  setDefaultChannelHost(b);
  return b;
}

/** Replaces the page's bridge with a fresh fake and returns it. */
export function installFakeBridge(opts?: FakeBridgeOptions): FakeBridge {
  return install(new FakeBridge(opts));
}

/** Replaces the page's bridge (tests of the real transport). */
export function installBridge(b: HostedBridge): void {
  install(b);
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
