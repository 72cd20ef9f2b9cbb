// A page's renderer ending mid-session (the DevTools protocol's Page.crash kills it as a crash would).
// - The main page: the session ends at once (what the supporter held is let go, the overlay goes), the
//   window loads again in its first state and says it was restarted, and a new session can start.
// - The overlay or the toast: only that page loads again, hidden; the session goes on.
// - A main page that dies at every load: reloaded at once three times, then after waits that double.
import { expect, test, type Browser, type Page } from "@playwright/test";
import { TEXT, TITLE_OVERLAY, TITLE_TOAST, type Agent } from "../../rig/agent.ts";
import { CdpPage, connectToPage, listTargets } from "../../rig/cdp.mjs";
import { mainView, sleep, windowsNamed } from "../../rig/env.mjs";
import { penStroke, untilViewer } from "../../rig/viewer.ts";
import { BUTTON1, SHIFT, liveSessionWithInputHand, sendRaw, xState } from "./input-hand.ts";
import { skipWithoutParts } from "./parts.ts";

const RESTARTED = "창이 예기치 않게 닫혀 다시 열었습니다. 진행 중이던 지원은 종료되었습니다.";
const MAIN_URL = /^vistelo-app:\/\/local\/(index\.html)?(\?.*)?$/;
const RESTARTED_URL = /^vistelo-app:\/\/local\/index\.html\?restarted=1$/;

let agent: Agent | undefined;
let viewer: Page | undefined;
let pages: CdpPage[] = [];

test.beforeEach(() => skipWithoutParts());
test.afterEach(async () => {
  for (const p of pages) p.close();
  pages = [];
  await viewer?.close().catch(() => undefined);
  await agent?.stop();
  agent = viewer = undefined;
});

const shown = (title: string) => windowsNamed(title).some((w) => w.mapState === "IsViewable");

async function liveWithShiftAndButton(browser: Browser): Promise<void> {
  ({ agent, viewer } = await liveSessionWithInputHand(browser, (parts) => ({ agent, viewer } = parts)));
  await sendRaw(viewer!, [
    { type: "key_down", key: "Shift", code: "ShiftLeft", ctrlKey: false, altKey: false, shiftKey: true, metaKey: false },
    { type: "mouse_down", x: 0.5, y: 0.5, button: "left" },
  ]);
  await expect.poll(() => xState().mask & (BUTTON1 | SHIFT), { timeout: 10_000 }).toBe(BUTTON1 | SHIFT);
}

/** Crashes the renderer of the page whose URL matches; the call itself never answers. */
async function crash(url: RegExp): Promise<void> {
  const page = await connectToPage(agent!.port, url, { timeout: 10_000 });
  pages.push(page);
  void page.send("Page.crash").catch(() => undefined);
}

/** The debugging target of a page, once it is loaded again (a new load of the same target). */
async function reloaded(url: RegExp, timeout = 20_000): Promise<CdpPage> {
  const page = await connectToPage(agent!.port, url, { timeout, interval: 25 });
  pages.push(page);
  await page.waitFor(`document.readyState === "complete"`, { timeout, interval: 25 });
  return page;
}

const lines = (re: RegExp) => agent!.proc.lines.filter((l: string) => re.test(l));

test("the main page's renderer crashed mid-session: nothing stays held and the window offers 지원 받기 again", async ({ browser }) => {
  await liveWithShiftAndButton(browser);
  await penStroke(viewer!, { y: 0.6, from: 0.2, to: 0.5, steps: 8 });
  await expect.poll(() => shown(TITLE_OVERLAY), { timeout: 15_000 }).toBe(true);

  const died = Date.now();
  await crash(MAIN_URL);
  const page = await reloaded(RESTARTED_URL);
  const v = await page.waitFor(`(() => {
    const b = [...document.querySelectorAll(".actions button")].map((b) => b.textContent.trim());
    return b.length === 1 && b[0] === "지원 받기" ? true : null;
  })()`, { timeout: 20_000, interval: 25, what: "지원 받기 offered again" });
  const offered = Date.now() - died;
  expect(v).toBe(true);
  const view = await mainView(page);
  console.log(`e2e: main renderer crashed: 지원 받기 offered again after ${offered} ms; status ${JSON.stringify(view.status)}`);
  expect(view.status).toBe(RESTARTED);
  expect(view.code).toBe("--------");
  expect(view.buttons).toEqual([{ text: "지원 받기", disabled: false }]);

  await expect.poll(() => xState().mask & 0x1fff, { timeout: 5_000 }).toBe(0);
  const state = xState();
  console.log(`e2e: X state after the crash: keys ${JSON.stringify(state.keys)}, pointer mask 0x${state.mask.toString(16)}`);
  expect(state.keys).toEqual([]);
  await expect.poll(() => shown(TITLE_OVERLAY), { timeout: 5_000 }).toBe(false);
  // The peer went with the renderer; the viewer is told.
  await untilViewer(viewer!, "the session gone", (s) => s.state !== "live", 30_000);
  expect(lines(/renderer of window "main" crashed .* loads again in 0 ms/)).toHaveLength(1);
  expect(agent!.proc.exited).toBeFalsy();

  // The window works: a new code.
  await page.clickButton("지원 받기");
  await expect.poll(async () => (await mainView(page)).code, { timeout: 20_000 }).toMatch(/^\d{4} \d{4}$/);
});

for (const row of [
  { name: "overlay", url: /^vistelo-app:\/\/local\/overlay\.html/, title: TITLE_OVERLAY, back: true },
  { name: "chat-toast", url: /^vistelo-app:\/\/local\/toast\.html/, title: TITLE_TOAST, back: false },
]) {
  test(`the ${row.name} page's renderer crashed mid-session: it loads again and the session goes on`, async ({ browser }) => {
    await liveWithShiftAndButton(browser);
    await penStroke(viewer!, { y: 0.6, from: 0.2, to: 0.5, steps: 8 });
    await expect.poll(() => shown(TITLE_OVERLAY), { timeout: 15_000 }).toBe(true);
    const before = (await listTargets(agent!.port)).filter((t: { url: string }) => row.url.test(t.url)).length;
    expect(before).toBe(1);

    await crash(row.url);
    await expect.poll(() => lines(new RegExp(`renderer of window "${row.name}" crashed`)).length, { timeout: 10_000 }).toBe(1);
    await reloaded(row.url);
    // The overlay shows again (empty) once its page is back; the toast stays hidden.
    await expect.poll(() => shown(row.title), { timeout: 10_000 }).toBe(row.back);
    const view = await agent!.view();
    expect(view.status).toBe(TEXT.live);
    expect(view.buttons.map((b) => b.text)).toEqual(["즉시 종료"]);
    // The supporter still holds what they held: the session is theirs still.
    expect(xState().mask & (BUTTON1 | SHIFT)).toBe(BUTTON1 | SHIFT);
    await untilViewer(viewer!, "still live", (s) => s.state === "live" && s.channels.input === "open", 5_000);

    await agent!.page.clickButton("즉시 종료");
    await agent!.until("ended", (v) => v.status === TEXT.ended);
    await expect.poll(() => xState().mask & 0x1fff, { timeout: 5_000 }).toBe(0);
    await expect.poll(() => shown(TITLE_OVERLAY), { timeout: 5_000 }).toBe(false);
  });
}

test("a main page that dies at every load is reloaded at once three times, then after waits that double", async () => {
  test.setTimeout(120_000);
  const { launchAgent } = await import("../../rig/agent.ts");
  agent = await launchAgent();
  const at: number[] = [];
  for (let i = 0; i < 5; i++) {
    await crash(i === 0 ? MAIN_URL : RESTARTED_URL);
    at.push(Date.now());
    await expect.poll(() => lines(/renderer of window "main" crashed/).length, { timeout: 10_000 }).toBe(i + 1);
    const page = await reloaded(RESTARTED_URL, 30_000);
    await page.waitFor(`!!document.querySelector(".actions button")`, { timeout: 30_000, interval: 25 });
    at.push(Date.now());
  }
  const waits = lines(/renderer of window "main" crashed/).map((l: string) => Number(/loads again in (\d+) ms/.exec(l)![1]));
  const took = at.map((t, i) => (i % 2 ? t - at[i - 1] : 0)).filter((_, i) => i % 2);
  console.log(`e2e: reload waits ${JSON.stringify(waits)} ms; death to a usable window ${JSON.stringify(took)} ms`);
  expect(waits).toEqual([0, 0, 0, 2000, 4000]);
  // Qt's timers may fire up to 5 % early.
  expect(took[3]).toBeGreaterThanOrEqual(0.9 * 2000);
  expect(took[4]).toBeGreaterThanOrEqual(0.9 * 4000);
  // Idle in between: the agent is not spinning.
  await sleep(500);
  expect(agent.proc.exited).toBeFalsy();
});
