// The narrow part of the page bridge (ui/shared/bridge.ts) that the session code relies on: a channel
// is only ever handed on, so its fakes need nothing but toJSON. The real bridge fits these shapes,
// which main/env.ts checks at compile time.

export interface Channel {
  toJSON(): unknown;
}

export interface AppWindow {
  label: string;
  isFocused(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  onFocusChanged(cb: (focused: boolean) => void): () => void;
  requestUserAttention(level: "critical" | null): Promise<void>;
}

export interface AppConfig {
  signalingUrl: string;
  updateBaseUrl: string;
  platform: "windows" | "macos";
}

export interface Bridge {
  /** Rejects with the plain error text (a string). */
  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  createChannel(onmessage: (data: ArrayBuffer) => void): Channel;
  currentWindow(): AppWindow;
  appVersion(): Promise<string>;
  openUrl(url: string): Promise<void>;
  appConfig(): Promise<AppConfig>;
}
