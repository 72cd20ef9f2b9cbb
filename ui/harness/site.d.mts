import type { Browser } from "playwright-core";

export const UI_DIR: string;
export function serveHarness(): Promise<{ base: string; close(): Promise<void> }>;
export function launchChromium(): Promise<Browser>;
