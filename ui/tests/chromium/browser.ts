// Debian's Chromium over the built harness: pages opened at the window's size, axe-core's verdict and the
// accessibility tree of a page.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, inject } from "vitest";
import { readAxTree, type AxTree } from "../../../rig/ax-tree.mjs";
import { launchChromium } from "../../harness/site.mjs";

export const MAIN_WINDOW: [number, number] = [420, 640];

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
/** WCAG 2.1 A and AA, and axe's best practices. */
const AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"];

/** One browser per file of the suite. */
export function useBrowser() {
  let browser: Browser | null = null;
  beforeAll(async () => {
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
  });
  return {
    /** zoom 2 is the page at 200 %: half as many CSS pixels in the same window. */
    async open(path: string, { size = MAIN_WINDOW, zoom = 1 }: { size?: [number, number]; zoom?: number } = {}) {
      const [width, height] = size;
      const page = await browser!.newPage({
        viewport: { width: Math.round(width / zoom), height: Math.round(height / zoom) },
        deviceScaleFactor: zoom,
      });
      const errors: string[] = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      await page.goto(inject("harnessBase") + path);
      await page.evaluate(() => document.fonts.ready);
      return Object.assign(page, { errors });
    },
  };
}

export interface AxeFinding {
  id: string;
  impact: string | null;
  targets: string[];
}

export async function axeFindings(page: Page, disabled: string[] = []): Promise<string[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ content: AXE_SOURCE });
  const found = await page.evaluate(
    async ({ tags, disabled }) => {
      type Result = { violations: { id: string; impact: string | null; nodes: { target: string[] }[] }[] };
      const axe = (window as unknown as { axe: { run(ctx: Document, o: object): Promise<Result> } }).axe;
      const rules = Object.fromEntries(disabled.map((id) => [id, { enabled: false }]));
      const r = await axe.run(document, { runOnly: { type: "tag", values: tags }, rules, resultTypes: ["violations"] });
      return r.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(" ")) }));
    },
    { tags: AXE_TAGS, disabled },
  );
  return found.map((v: AxeFinding) => `${v.id} (${v.impact}): ${v.targets.join(", ")}`);
}

export async function axTreeOf(page: Page): Promise<AxTree> {
  const cdp = await page.context().newCDPSession(page);
  try {
    return await readAxTree((method, params) => cdp.send(method as "Accessibility.getFullAXTree", params));
  } finally {
    await cdp.detach();
  }
}

/** Sets the harness session's signals, as the controller would. */
export function setSession(page: Page, values: Record<string, unknown>) {
  return page.evaluate((v) => {
    const s = (window as unknown as { harness: { session: Record<string, { value: unknown }> } }).harness.session;
    for (const [k, x] of Object.entries(v)) s[k].value = x;
  }, values);
}

/** The operations the view called on the harness session, by name. */
export function sessionOps(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    (window as unknown as { harness: { session: { ops: { op: string }[] } } }).harness.session.ops.map((o) => o.op),
  );
}
