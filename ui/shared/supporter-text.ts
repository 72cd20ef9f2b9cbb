// Text that others chose (a supporter's organisation and name, a server's error message), as the customer's
// window may show it: nothing that reorders or hides the text around it, no line or paragraph break, and no
// more of it than the line has room for. The web view lays out one long paragraph in quadratic time, so an
// unbounded text from outside would freeze the window.

// Format characters: bidirectional embeddings, overrides, isolates and marks, the Arabic letter mark,
// zero-width characters, the byte order mark, tag characters.
const FORMAT = /\p{Cf}/gu;
const BREAKS = /[\p{Cc}\p{Zl}\p{Zp}]/gu;

/** Each of the requester's organisation and name, in UTF-16 code units: two fit the prompt's line or two. */
export const SUPPORTER_TEXT_LIMIT = 64;

/** The first `limit` UTF-16 code units, one fewer where the cut would split a surrogate pair. */
export function cutUnits(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  const next = text.charCodeAt(limit);
  const splits = last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff;
  return text.slice(0, splits ? limit - 1 : limit);
}

/** Format characters removed, breaks as spaces, trimmed, then cut to `limit` code units. Not text: "". */
export function shownText(v: unknown, limit: number): string {
  if (typeof v !== "string") return "";
  return cutUnits(v.replace(FORMAT, "").replace(BREAKS, " ").trim(), limit).trimEnd();
}

/** A member that is not text counts as absent (""). */
export function cleanSupporterText(v: unknown): string {
  return shownText(v, SUPPORTER_TEXT_LIMIT);
}

/** Format characters only, for texts of our own that may carry a piece of someone else's. */
export function withoutFormat(text: string): string {
  return text.replace(FORMAT, "");
}
