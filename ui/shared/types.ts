// What every page may ask of the shell. ui/shared is the only code that knows how it travels.
import type { Channel } from "./channel";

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

export const DEFAULT_CONFIG: AppConfig = {
  signalingUrl: "ws://127.0.0.1:43128/ws",
  updateBaseUrl: "http://127.0.0.1:43127",
  platform: "windows",
};

const OPENABLE = new Set(["http:", "https:", "mailto:", "tel:"]);

/** The opener admits only these schemes; checking here too keeps a page from trying others. */
export function checkOpenableUrl(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return `열 수 없는 주소입니다: ${url}`;
  }
  return OPENABLE.has(parsed.protocol) ? null : `열 수 없는 주소입니다: ${url}`;
}

/** Reads the shell's config text; a missing or odd member keeps its built-in default. */
export function parseConfig(text: string | undefined | null): AppConfig {
  const cfg: AppConfig = { ...DEFAULT_CONFIG };
  if (!text) return cfg;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return cfg;
  }
  if (raw === null || typeof raw !== "object") return cfg;
  const o = raw as Record<string, unknown>;
  if (typeof o.signalingUrl === "string" && o.signalingUrl) cfg.signalingUrl = o.signalingUrl;
  if (typeof o.updateBaseUrl === "string" && o.updateBaseUrl) cfg.updateBaseUrl = o.updateBaseUrl;
  if (o.platform === "macos" || o.platform === "windows") cfg.platform = o.platform;
  return cfg;
}

/** Window label from the page path, for the moment before the shell has told us. */
export function labelFromPath(pathname: string): string {
  if (pathname.endsWith("/overlay.html")) return "overlay";
  if (pathname.endsWith("/toast.html")) return "chat-toast";
  return "main";
}
