// Chat messages on the "chat" channel: {"kind":"chat","id","text","at"}.

export const CHAT_TEXT_LIMIT = 500;
export const CHAT_ID_LIMIT = 64;

export interface ChatWire {
  kind: "chat";
  id: string;
  text: string;
  at: number;
}

export interface ChatEntry {
  id: string;
  text: string;
  at: number | null;
  mine: boolean;
}

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

/** Eight random base-36 characters, then the time in base 36. */
export function chatId(now: number, random: () => number = Math.random): string {
  let head = "";
  for (let i = 0; i < 8; i++) head += BASE36[Math.floor(random() * 36) % 36];
  return head + now.toString(36);
}

/** The message to send for an input line, or null when there is nothing to send. */
export function makeChat(line: string, now: number, random?: () => number): ChatWire | null {
  const text = line.trim().slice(0, CHAT_TEXT_LIMIT);
  if (!text) return null;
  return { kind: "chat", id: chatId(now, random), text, at: now };
}

/** Reads a received chat message; null for anything that is not one. */
export function parseChat(data: unknown): ChatEntry | null {
  if (typeof data !== "string") return null;
  let v: unknown;
  try {
    v = JSON.parse(data);
  } catch {
    return null;
  }
  if (typeof v !== "object" || v === null || Array.isArray(v)) return null;
  const m = v as Record<string, unknown>;
  if (m.kind !== "chat" || typeof m.id !== "string" || typeof m.text !== "string") return null;
  const text = m.text.slice(0, CHAT_TEXT_LIMIT);
  if (!text) return null;
  return {
    id: m.id.slice(0, CHAT_ID_LIMIT),
    text,
    at: typeof m.at === "number" && Number.isFinite(m.at) ? m.at : null,
    mine: false,
  };
}
