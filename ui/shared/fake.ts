// In-page stand-in for the shell: scriptable commands, recorded calls, injected events and channel messages.
// Only the harness and the tests import it; the shipped pages never do.
import { Channel, ChannelTable, type ChannelHost } from "./channel";
import { installBridge } from "./bridge";
import type { AppConfig, AppWindow, AttentionLevel, Bridge } from "./types";
import { DEFAULT_CONFIG } from "./config";
import { checkOpenableUrl } from "./open-url";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeCall {
  name: string;
  /** the arguments as passed (channels are live objects here) */
  args: Record<string, unknown>;
  /** the arguments as the shell would receive them */
  argsJson: string;
}

export interface FakeBridgeOptions {
  label?: string;
  version?: string;
  config?: Partial<AppConfig>;
  focused?: boolean;
  minimized?: boolean;
  commands?: Record<string, CommandHandler>;
}

export class FakeBridge implements Bridge<Channel>, ChannelHost {
  readonly calls: FakeCall[] = [];
  readonly emitted: { label: string; event: string; payload: unknown }[] = [];
  readonly attention: AttentionLevel[] = [];
  readonly openedUrls: string[] = [];
  readonly closedChannels: number[] = [];
  label: string;
  version: string;
  config: AppConfig;
  focused: boolean;
  minimized: boolean;
  /** when set, openUrl rejects with this text */
  openUrlError: string | null = null;

  private readonly commands = new Map<string, CommandHandler>();
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();
  private readonly focusHandlers = new Set<(focused: boolean) => void>();
  private readonly channels = new ChannelTable();
  private win: AppWindow | null = null;

  constructor(opts: FakeBridgeOptions = {}) {
    this.label = opts.label ?? "main";
    this.version = opts.version ?? "0.5.5";
    this.config = { ...DEFAULT_CONFIG, ...opts.config };
    this.focused = opts.focused ?? true;
    this.minimized = opts.minimized ?? false;
    for (const [name, h] of Object.entries(opts.commands ?? {})) this.commands.set(name, h);
  }

  /** Scripts a command: the handler's value (or promise) answers; a throw rejects with its text. */
  handle(name: string, handler: CommandHandler): this {
    this.commands.set(name, handler);
    return this;
  }

  /** Scripts a command to answer a fixed value. */
  answer(name: string, value: unknown): this {
    return this.handle(name, () => value);
  }

  /** Scripts a command to reject with a fixed text. */
  fail(name: string, text: string): this {
    return this.handle(name, () => {
      throw text;
    });
  }

  callsOf(name: string): FakeCall[] {
    return this.calls.filter((c) => c.name === name);
  }

  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
    const a = args ?? {};
    const argsJson = JSON.stringify(a);
    this.calls.push({ name, args: a, argsJson });
    const h = this.commands.get(name);
    if (!h) return Promise.reject(`Command ${name} not found`);
    return new Promise<T>((resolve, reject) => {
      try {
        Promise.resolve(h(JSON.parse(argsJson))).then(
          (v) => resolve(roundTrip(v) as T),
          (e) => reject(errorText(e)),
        );
      } catch (e) {
        reject(errorText(e));
      }
    });
  }

  listen(event: string, handler: (payload: unknown) => void): () => void {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    const own = (p: unknown) => handler(p);
    set.add(own);
    return () => {
      set.delete(own);
    };
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  /** Delivers an application event to this page, as the shell would (JSON on the way). */
  emit(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    const p = roundTrip(payload);
    for (const h of [...set]) h(p);
  }

  emitTo(label: string, event: string, payload: unknown): Promise<void> {
    this.emitted.push({ label, event, payload: roundTrip(payload) });
    return Promise.resolve();
  }

  createChannel(onmessage: (data: ArrayBuffer) => void): Channel {
    return new Channel(onmessage, this);
  }

  attachChannel(channel: Channel): number {
    return this.channels.add(channel);
  }

  detachChannel(id: number): void {
    this.channels.remove(id);
    this.closedChannels.push(id);
  }

  channel(id: number): Channel | undefined {
    return this.channels.get(id);
  }

  /** Sends one binary message down channel `id`; false when the page no longer holds it (a failed send). */
  pushChannelMessage(id: number, data: ArrayBuffer | ArrayBufferView): boolean {
    const bytes =
      data instanceof ArrayBuffer
        ? data.slice(0)
        : new Uint8Array(data.buffer, data.byteOffset, data.byteLength).slice().buffer;
    return this.channels.deliver(id, bytes);
  }

  /** Changes the window's focus; listeners hear only real changes. */
  setFocused(focused: boolean): void {
    if (this.focused === focused) return;
    this.focused = focused;
    for (const cb of [...this.focusHandlers]) cb(focused);
  }

  currentWindow(): AppWindow {
    if (this.win) return this.win;
    const self = this;
    this.win = {
      get label() {
        return self.label;
      },
      isFocused: () => Promise.resolve(self.focused),
      isMinimized: () => Promise.resolve(self.minimized),
      onFocusChanged(cb) {
        const own = (f: boolean) => cb(f);
        self.focusHandlers.add(own);
        return () => {
          self.focusHandlers.delete(own);
        };
      },
      requestUserAttention(level) {
        self.attention.push(level);
        return Promise.resolve();
      },
    };
    return this.win;
  }

  appVersion(): Promise<string> {
    return Promise.resolve(this.version);
  }

  openUrl(url: string): Promise<void> {
    const bad = checkOpenableUrl(url);
    if (bad) return Promise.reject(bad);
    if (this.openUrlError) return Promise.reject(this.openUrlError);
    this.openedUrls.push(url);
    return Promise.resolve();
  }

  appConfig(): Promise<AppConfig> {
    return Promise.resolve({ ...this.config });
  }
}

/** Makes a fresh fake the page's bridge and returns it. */
export function installFakeBridge(opts?: FakeBridgeOptions): FakeBridge {
  return installBridge(new FakeBridge(opts));
}

function roundTrip(v: unknown): unknown {
  return v === undefined ? null : JSON.parse(JSON.stringify(v));
}

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
