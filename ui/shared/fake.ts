// In-page stand-in for the shell: scriptable commands, recorded calls, injected events and channel messages.
// Only the harness and the tests import it; the shipped pages never do.
import { Channel } from "./channel";
import { installBridge } from "./bridge";
import type { AppConfig, AppWindow, AttentionLevel, Bridge } from "./types";
import { DEFAULT_CONFIG } from "./config";
import { checkOpenableUrl } from "./open-url";
import { PageSide } from "./page-side";

/** The shell's command table: these answer null until scripted; any other name is refused as the shell does. */
export const COMMAND_NAMES: readonly string[] = [
  "get_monitors",
  "get_virtual_desktop_metrics",
  "start_capture",
  "stop_stream",
  "attach_frame_channel",
  "frame_ack",
  "request_keyframe",
  "get_frame_metrics",
  "inject_input",
  "show_overlay",
  "hide_overlay",
  "show_chat_toast",
  "hide_chat_toast",
  "open_main_from_toast",
  "get_permissions",
  "request_screen_permission",
  "get_install_state",
  "open_permission_settings",
  "open_applications_folder",
  "take_join_ticket",
  "restart_app",
];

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

/** A streaming channel whose native end the test plays. */
export class FakeChannel extends Channel {
  constructor(
    onmessage: (data: ArrayBuffer) => void,
    private readonly fake: FakeBridge,
  ) {
    super(onmessage, fake);
  }

  /** The native side sends one message; false, as a failed send, once the page has closed the channel. */
  push(data: ArrayBuffer | ArrayBufferView): boolean {
    return this.fake.pushChannelMessage(this.id, data);
  }
}

export class FakeBridge extends PageSide implements Bridge<Channel> {
  readonly calls: FakeCall[] = [];
  /** Commands, emits, URL openings and attention requests in the order they happened. */
  readonly log: string[] = [];
  readonly emitted: { label: string; event: string; payload: unknown }[] = [];
  readonly attention: AttentionLevel[] = [];
  readonly openedUrls: string[] = [];
  readonly closedChannels: number[] = [];
  /** The channels made by `createChannel`, in order. */
  readonly streams: FakeChannel[] = [];
  label: string;
  /** null: the version query fails */
  version: string | null;
  config: AppConfig;
  focused: boolean;
  minimized: boolean;
  /** when set, openUrl rejects with this text */
  openUrlError: string | null = null;
  /** when set, appConfig answers only once it settles */
  configGate: Promise<void> | null = null;
  /** when set, each emitTo settles as this does (a throw or rejection fails the emit) */
  emitHandler: ((label: string, event: string, payload: unknown) => unknown) | null = null;

  private readonly commands = new Map<string, CommandHandler>();
  private win: AppWindow | null = null;

  constructor(opts: FakeBridgeOptions = {}) {
    super();
    this.label = opts.label ?? "main";
    this.version = opts.version ?? "0.5.5";
    this.config = { ...DEFAULT_CONFIG, ...opts.config };
    this.focused = opts.focused ?? true;
    this.minimized = opts.minimized ?? false;
    for (const [name, h] of Object.entries(opts.commands ?? {})) this.commands.set(name, h);
  }

  /** Scripts a command: the handler's value (or promise) answers; a throw rejects with its text. */
  on(name: string, handler: CommandHandler): this {
    this.commands.set(name, handler);
    return this;
  }

  /** Scripts a command to answer a fixed value. */
  answer(name: string, value: unknown): this {
    return this.on(name, () => value);
  }

  /** Scripts a command to reject with a fixed text. */
  fail(name: string, text: string): this {
    return this.on(name, () => {
      throw text;
    });
  }

  callsOf(name: string): FakeCall[] {
    return this.calls.filter((c) => c.name === name);
  }

  /** The names of the commands called, in order. */
  names(): string[] {
    return this.calls.map((c) => c.name);
  }

  /** Forgets the calls and the log so far. */
  clear(): void {
    this.calls.length = 0;
    this.log.length = 0;
  }

  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
    const a = args ?? {};
    const argsJson = JSON.stringify(a);
    this.calls.push({ name, args: a, argsJson });
    this.log.push(name);
    const h = this.commands.get(name);
    if (!h) return COMMAND_NAMES.includes(name) ? Promise.resolve(null as T) : Promise.reject(`Command ${name} not found`);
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

  /** Delivers an application event to this page, as the shell would (JSON on the way). */
  emit(event: string, payload: unknown = null): void {
    this.deliverEvent(event, roundTrip(payload));
  }

  emitTo(label: string, event: string, payload: unknown): Promise<void> {
    this.emitted.push({ label, event, payload: roundTrip(payload) });
    this.log.push(`emitTo:${label}:${event}`);
    const h = this.emitHandler;
    if (!h) return Promise.resolve();
    return Promise.resolve()
      .then(() => h(label, event, payload))
      .then(() => {});
  }

  override createChannel(onmessage: (data: ArrayBuffer) => void): FakeChannel {
    const ch = new FakeChannel(onmessage, this);
    this.streams.push(ch);
    return ch;
  }

  protected channelClosed(id: number): void {
    this.closedChannels.push(id);
  }

  /**
   * Sends one binary message down channel `id`; false when the page no longer holds it (a failed send).
   * A buffer arrives as that very buffer, so a test can tell that the page passed it on uncopied.
   */
  pushChannelMessage(id: number, data: ArrayBuffer | ArrayBufferView): boolean {
    const bytes =
      data instanceof ArrayBuffer ? data : new Uint8Array(data.buffer, data.byteOffset, data.byteLength).slice().buffer;
    return this.deliverToChannel(id, bytes);
  }

  /** Changes the window's focus; listeners hear only real changes, as from the shell. */
  setFocused(focused: boolean): void {
    if (this.focused === focused) return;
    this.focused = focused;
    this.deliverFocus(focused);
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
      onFocusChanged: (cb) => self.addFocusListener(cb),
      requestUserAttention(level) {
        self.attention.push(level);
        self.log.push(`attention:${level}`);
        return Promise.resolve();
      },
    };
    return this.win;
  }

  appVersion(): Promise<string> {
    return this.version === null ? Promise.reject("no version") : Promise.resolve(this.version);
  }

  openUrl(url: string): Promise<void> {
    const bad = checkOpenableUrl(url);
    if (bad) return Promise.reject(bad);
    if (this.openUrlError) return Promise.reject(this.openUrlError);
    this.openedUrls.push(url);
    this.log.push(`openUrl:${url}`);
    return Promise.resolve();
  }

  async appConfig(): Promise<AppConfig> {
    if (this.configGate) await this.configGate;
    return { ...this.config };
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
