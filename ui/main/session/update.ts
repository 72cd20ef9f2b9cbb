// One look at the update endpoint per window. Every failure ends the check silently: an unreachable
// endpoint must never stand in the customer's way.
import type { Bridge } from "../../shared/types";
import type { FetchInit, ResponseLike } from "./env";
import type { UpdateInfo } from "./types";

export const BLOCKED_STATUS = "업데이트가 필요합니다. 새 버전을 설치한 뒤 다시 실행해 주세요.";

type Version = [bigint, bigint, bigint];

/** The three leading numbers of a version text; anything else reads as 0.0.0. */
export function readVersion(text: string): Version {
  const m = /^(\d+)\.(\d+)\.(\d+)/.exec(text.trim());
  if (!m) return [0n, 0n, 0n];
  return [BigInt(m[1]), BigInt(m[2]), BigInt(m[3])];
}

export function compare(a: string, b: string): number {
  const x = readVersion(a);
  const y = readVersion(b);
  for (let i = 0; i < 3; i++) {
    if (x[i] > y[i]) return 1;
    if (x[i] < y[i]) return -1;
  }
  return 0;
}

/**
 * The installer's address: the base URL followed by setup.url. The path comes from the network, so
 * the result must stay on the base URL's own origin; anything else falls back to the base URL.
 */
export function downloadUrl(base: string, setup_url: unknown): string {
  if (typeof setup_url !== "string" || setup_url.length === 0) return base;
  try {
    const origin = new URL(base).origin;
    const joined = new URL(base.replace(/\/+$/, "") + setup_url);
    const resolved = new URL(setup_url, base);
    if (joined.origin !== origin || resolved.origin !== origin || joined.href !== resolved.href) return base;
    return joined.href;
  } catch {
    return base;
  }
}

/** Bounds on what the endpoint may make the window read, keep and show. */
export const UPDATE_BODY_LIMIT = 64 * 1024;
export const UPDATE_TIMEOUT_MS = 10_000;
export const VERSION_LENGTH_LIMIT = 32;

/** Three numbers, then at most a plain ASCII suffix: nothing a banner could show out of order. */
const VERSION = /^\d+\.\d+\.\d+(?:[.+-][0-9A-Za-z.+-]*)?$/;

export function isVersion(v: unknown): v is string {
  return typeof v === "string" && v.length <= VERSION_LENGTH_LIMIT && VERSION.test(v);
}

export interface UpdateDeps {
  bridge: Pick<Bridge, "appVersion">;
  fetch(url: string, init: FetchInit): Promise<ResponseLike>;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  base_url: string;
  platform: string;
}

/** The body's text, or null once it grows past `limit` bytes: reading stops there. */
export async function readBounded(res: ResponseLike, limit: number): Promise<string | null> {
  if (res.body === null) return "";
  const reader = res.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (!value) continue;
    size += value.byteLength;
    if (size > limit) {
      reader.cancel().catch(() => {});
      return null;
    }
    chunks.push(value);
  }
  const all = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    all.set(c, at);
    at += c.byteLength;
  }
  return new TextDecoder().decode(all);
}

export async function checkUpdate(deps: UpdateDeps): Promise<UpdateInfo | null> {
  const abort = new AbortController();
  // The whole check, answer and body, has its time; a server that trickles is cut off with it.
  const timer = deps.setTimeout(() => abort.abort(), UPDATE_TIMEOUT_MS);
  try {
    const current = await deps.bridge.appVersion();
    const url = `${deps.base_url}/api/agent/latest?platform=${encodeURIComponent(deps.platform)}`;
    const res = await deps.fetch(url, { cache: "no-store", signal: abort.signal });
    if (!res.ok) return null;
    const text = await readBounded(res, UPDATE_BODY_LIMIT);
    if (text === null || abort.signal.aborted) return null;
    const body: unknown = JSON.parse(text);
    if (body === null || typeof body !== "object" || Array.isArray(body)) return null;
    const { latest, minSupported, setup } = body as { latest?: unknown; minSupported?: unknown; setup?: unknown };
    if (latest === undefined || latest === "") return null;
    if (!isVersion(latest)) return null;
    if (minSupported !== undefined && minSupported !== null && !isVersion(minSupported)) return null;
    const blocked = typeof minSupported === "string" && compare(current, minSupported) < 0;
    if (!blocked && compare(current, latest) >= 0) return null;
    const setup_url =
      setup !== null && typeof setup === "object" ? (setup as { url?: unknown }).url : undefined;
    return { current, latest, url: downloadUrl(deps.base_url, setup_url), blocked };
  } catch {
    return null;
  } finally {
    deps.clearTimeout(timer);
    // Whatever is still under way (a body not read to its end) is let go.
    abort.abort();
  }
}
