// Text a supporter chose for themselves (their organisation and name), as the customer's consent prompt
// may show it: nothing that reorders or hides the text around it, and no line or paragraph break.

// Format characters: bidirectional embeddings, overrides, isolates and marks, the Arabic letter mark,
// zero-width characters, the byte order mark, tag characters.
const FORMAT = /\p{Cf}/gu;
const BREAKS = /[\p{Cc}\p{Zl}\p{Zp}]/gu;

/** A member that is not text counts as absent (""). */
export function cleanSupporterText(v: unknown): string {
  if (typeof v !== "string") return "";
  return v.replace(FORMAT, "").replace(BREAKS, " ").trim();
}
