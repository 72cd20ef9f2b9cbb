// The "chat" channel's relay: the customer's text chat with the supporter, with its limits, log and
// toast.
import { signal } from "@preact/signals";
import type { Bridge } from "../../shared/types";
import type { DataChannelLike } from "./env";
import { closeChannel, parseTextMessage } from "./env";
import { cutUnits } from "../../shared/supporter-text";
import { RateLimiter } from "./rate-limiter";
import type { ChatMessage } from "./types";

// Counted in UTF-16 code units, as the input's maxlength counts them; a cut never splits a surrogate pair.
export const CHAT_TEXT_LIMIT = 500;
export const CHAT_ID_LIMIT = 64;
export const CHAT_LOG_LENGTH = 100;

export interface ChatHost {
  bridge: Bridge;
  now(): number;
  random(): number;
}

/** Eight random base-36 characters, then the time in base 36. */
export function chatId(random: () => number, now: number): string {
  const digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  let id = "";
  for (let i = 0; i < 8; i++) id += digits[Math.min(35, Math.floor(random() * 36))];
  return id + Math.max(0, Math.floor(now)).toString(36);
}

export class ChatRelay {
  readonly chat_open = signal(false);
  readonly chat_log = signal<ChatMessage[]>([]);
  readonly chat_input = signal("");
  private readonly send_limit: RateLimiter;
  private readonly receive_limit: RateLimiter;
  private ch: DataChannelLike | null = null;

  constructor(private readonly host: ChatHost) {
    this.send_limit = new RateLimiter(5, () => host.now());
    this.receive_limit = new RateLimiter(20, () => host.now());
  }

  get channel(): DataChannelLike | null {
    return this.ch;
  }

  attach(ch: DataChannelLike): void {
    this.ch = ch;
    // Handed over at the approval, possibly after the channel opened.
    this.chat_open.value = ch.readyState === "open";
    ch.addEventListener("open", () => {
      if (this.ch === ch) this.chat_open.value = true;
    });
    ch.addEventListener("close", () => {
      if (this.ch === ch) this.chat_open.value = false;
    });
    ch.addEventListener("message", (ev: { data: unknown }) => {
      if (this.ch === ch) this.receive(ev.data, ch);
    });
  }

  /** Teardown: the panel goes away first, then the channel. */
  detach(): void {
    this.chat_open.value = false;
    const ch = this.ch;
    this.ch = null;
    closeChannel(ch);
  }

  clear(): void {
    this.chat_log.value = [];
    this.chat_input.value = "";
  }

  set_input(text: string): void {
    this.chat_input.value = cutUnits(text, CHAT_TEXT_LIMIT);
  }

  receive(data: unknown, from: DataChannelLike | null = this.ch): void {
    if (!this.receive_limit.allow()) return;
    const msg = parseTextMessage(data);
    if (msg === undefined || msg === null || typeof msg !== "object" || Array.isArray(msg)) return;
    const { kind, id, text } = msg as { kind?: unknown; id?: unknown; text?: unknown };
    if (kind !== "chat" || typeof id !== "string" || typeof text !== "string") return;
    const cut = cutUnits(text, CHAT_TEXT_LIMIT);
    if (cut.length === 0) return;
    this.append({ id: cutUnits(id, CHAT_ID_LIMIT), text: cut, mine: false });
    void this.toast(cut, from);
  }

  /** Answers whether the message left; a refused send keeps the input line. */
  send(): boolean {
    const text = cutUnits(this.chat_input.value.trim(), CHAT_TEXT_LIMIT);
    if (text.length === 0) return false;
    const ch = this.ch;
    if (ch === null || ch.readyState !== "open") return false;
    if (!this.send_limit.allow()) return false;
    const at = this.host.now();
    const id = chatId(() => this.host.random(), at);
    try {
      ch.send(JSON.stringify({ kind: "chat", id, text, at }));
    } catch {
      return false;
    }
    this.append({ id, text, mine: true });
    this.chat_input.value = "";
    return true;
  }

  private append(m: ChatMessage): void {
    const log = [...this.chat_log.value, m];
    this.chat_log.value = log.length > CHAT_LOG_LENGTH ? log.slice(log.length - CHAT_LOG_LENGTH) : log;
  }

  /**
   * Only while the message's session stands: the answers about the window come later, and a teardown
   * meanwhile has hidden the toast already, so a toast shown after it would stay up over nothing.
   */
  private async toast(text: string, from: DataChannelLike | null): Promise<void> {
    const stands = () => from !== null && this.ch === from;
    try {
      const win = this.host.bridge.currentWindow();
      const focused = await win.isFocused();
      const minimized = await win.isMinimized();
      if ((focused && !minimized) || !stands()) return;
      await this.host.bridge.invoke("show_chat_toast", { text });
      if (!stands()) return;
      await win.requestUserAttention("critical");
    } catch {
      // a toast is a courtesy; the message is already in the log
    }
  }
}
