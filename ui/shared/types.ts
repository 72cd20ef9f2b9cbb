// The bridge's types, declared once for the pages' side of the shell (shared/) and the session code
// (main/session/). Nothing here has a value, so any module may import it without forming a circle.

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

/**
 * A streaming channel as its holder sees it: a value handed on inside a command's arguments, which
 * serialises to what the shell turns into a live sink. The live kind is shared/channel.ts.
 */
export interface Channel {
  toJSON(): unknown;
  /** Done with it: the shell's sends on it fail from now on, and the page lets go of its handler. */
  close(): void;
}

export interface Bridge<C extends Channel = Channel> {
  /** Rejects with the plain error text (a string). */
  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  createChannel(onmessage: (data: ArrayBuffer) => void): C;
  currentWindow(): AppWindow;
  appVersion(): Promise<string>;
  openUrl(url: string): Promise<void>;
  appConfig(): Promise<AppConfig>;
}
