// Which addresses a page may hand to the system opener.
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

