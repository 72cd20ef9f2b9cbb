// One look at the update endpoint per window. Every failure ends the check silently: an unreachable
// endpoint must never stand in the customer's way.
import type { Bridge } from "../../shared/types";
import type { ResponseLike } from "./env";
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

export interface UpdateDeps {
  bridge: Pick<Bridge, "appVersion">;
  fetch(url: string, init: { cache: "no-store" }): Promise<ResponseLike>;
  base_url: string;
  platform: string;
}

export async function checkUpdate(deps: UpdateDeps): Promise<UpdateInfo | null> {
  try {
    const current = await deps.bridge.appVersion();
    const url = `${deps.base_url}/api/agent/latest?platform=${encodeURIComponent(deps.platform)}`;
    const res = await deps.fetch(url, { cache: "no-store" });
    if (!res.ok) return null;
    const body = await res.json();
    if (body === null || typeof body !== "object" || Array.isArray(body)) return null;
    const { latest, minSupported, setup } = body as { latest?: unknown; minSupported?: unknown; setup?: unknown };
    if (typeof latest !== "string" || latest.length === 0) return null;
    const blocked = typeof minSupported === "string" && compare(current, minSupported) < 0;
    if (!blocked && compare(current, latest) >= 0) return null;
    const setup_url =
      setup !== null && typeof setup === "object" ? (setup as { url?: unknown }).url : undefined;
    return { current, latest, url: downloadUrl(deps.base_url, setup_url), blocked };
  } catch {
    return null;
  }
}
