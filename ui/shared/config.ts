// Build-time settings the shell hands to the pages.
import type { AppConfig } from "./types";

export const DEFAULT_CONFIG: AppConfig = {
  signalingUrl: "ws://127.0.0.1:43128/ws",
  updateBaseUrl: "http://127.0.0.1:43127",
  platform: "windows",
};

/** Reads the shell's config text; a missing or odd member keeps its built-in default. */
export function parseConfig(text: string | undefined | null): AppConfig {
  const cfg: AppConfig = { ...DEFAULT_CONFIG };
  if (!text) return cfg;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return cfg;
  }
  if (raw === null || typeof raw !== "object") return cfg;
  const o = raw as Record<string, unknown>;
  if (typeof o.signalingUrl === "string" && o.signalingUrl) cfg.signalingUrl = o.signalingUrl;
  if (typeof o.updateBaseUrl === "string" && o.updateBaseUrl) cfg.updateBaseUrl = o.updateBaseUrl;
  if (o.platform === "macos" || o.platform === "windows") cfg.platform = o.platform;
  return cfg;
}

