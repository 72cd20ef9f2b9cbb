// The main window at 200 % (the page zoomed in its 420 × 640 window): nothing is cut off and nothing
// overlaps; the column scrolls instead, down to its last control.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { MAIN_STATES } from "./states";
import { axeFindings, useBrowser } from "./browser";

const browser = useBrowser();

interface Layout {
  pageWidth: number;
  viewportWidth: number;
  cut: string[];
  overlaps: string[];
  scrolls: boolean;
  lastReachable: boolean;
}

/** Where the laid-out page breaks: text or controls cut off, boxes on top of each other. */
function measure(page: Page): Promise<Layout> {
  return page.evaluate(() => {
    const column = document.querySelector<HTMLElement>(".column")!;
    const name = (el: Element) => `${el.tagName.toLowerCase()}.${[...el.classList].join(".")}`;
    const hidden = (el: Element) => !!el.closest(".sr-only, [aria-hidden='true'] .sr-only");
    const clipsInside = (el: Element) => {
      const s = getComputedStyle(el);
      return el !== column && (s.overflowX !== "visible" || s.overflowY !== "visible");
    };

    const cut: string[] = [];
    for (const el of column.querySelectorAll<HTMLElement>("*")) {
      if (hidden(el) || el.getClientRects().length === 0) continue;
      const s = getComputedStyle(el);
      const scrolling = s.overflowX === "auto" || s.overflowX === "scroll";
      if (!scrolling && el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0 && s.display !== "inline")
        cut.push(`${name(el)} is ${el.scrollWidth}px wide in ${el.clientWidth}px`);
      const r = el.getBoundingClientRect();
      const c = column.getBoundingClientRect();
      if (r.right > c.right + 0.5 || r.left < c.left - 0.5) cut.push(`${name(el)} reaches past the column`);
    }

    // Leaves: each control and each element that holds text of its own, clipped by the scrolling boxes
    // they sit in; one that holds another is no overlap.
    const boxes: { el: Element; r: DOMRect }[] = [];
    const clip = (el: Element, rect: DOMRect) => {
      let out = rect;
      for (let p = el.parentElement; p && p !== column; p = p.parentElement) {
        if (!clipsInside(p)) continue;
        const b = p.getBoundingClientRect();
        const x = Math.max(out.left, b.left), y = Math.max(out.top, b.top);
        out = new DOMRect(x, y, Math.min(out.right, b.right) - x, Math.min(out.bottom, b.bottom) - y);
      }
      return out;
    };
    const controls = "button, select, input, textarea";
    for (const el of column.querySelectorAll("*")) {
      if (hidden(el) || (el.parentElement && el.parentElement.closest(controls))) continue;
      const ownText = [...el.childNodes].some((c) => c.nodeType === Node.TEXT_NODE && c.textContent!.trim());
      if (!ownText && !el.matches(controls)) continue;
      // An inline element that wraps is one box per line.
      const rects = getComputedStyle(el).display === "inline" ? [...el.getClientRects()] : [el.getBoundingClientRect()];
      for (const rect of rects) {
        const r = clip(el, rect);
        if (r.width > 0 && r.height > 0) boxes.push({ el, r });
      }
    }
    const overlaps: string[] = [];
    for (let i = 0; i < boxes.length; i++)
      for (let j = i + 1; j < boxes.length; j++) {
        if (boxes[i].el.contains(boxes[j].el) || boxes[j].el.contains(boxes[i].el)) continue; // also the same one
        const a = boxes[i].r, b = boxes[j].r;
        const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (w > 1 && h > 1) overlaps.push(`${name(boxes[i].el)} and ${name(boxes[j].el)}`);
      }

    column.scrollTop = column.scrollHeight;
    const shown = [...column.children].filter((el) => !el.classList.contains("sr-only"));
    const last = shown[shown.length - 1].getBoundingClientRect();
    return {
      pageWidth: document.documentElement.scrollWidth,
      viewportWidth: window.innerWidth,
      cut,
      overlaps,
      scrolls: column.scrollHeight > column.clientHeight && getComputedStyle(column).overflowY === "auto",
      lastReachable: last.bottom <= column.getBoundingClientRect().bottom + 0.5,
    };
  });
}

describe("at 200 %", () => {
  it.each(MAIN_STATES)("$name: nothing cut off or on top of anything, and the column scrolls", async ({ query }) => {
    const page = await browser.open(`/harness/index.html?${query}`, { zoom: 2 });
    const layout = await measure(page);
    expect(layout.cut).toEqual([]);
    expect(layout.overlaps).toEqual([]);
    expect(layout.pageWidth).toBeLessThanOrEqual(layout.viewportWidth);
    expect(layout.scrolls).toBe(true);
    expect(layout.lastReachable).toBe(true);
    expect(await axeFindings(page)).toEqual([]);
  });
});
