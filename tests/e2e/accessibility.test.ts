// What a screen reader gets from the real agent: the accessibility tree of its own main page in its Qt
// web view, read over the DevTools protocol while a session waits, asks to join and runs, and the
// keyboard alone taking it from the join request to its end. Qt hands this tree to the system's
// accessibility interface; of the changes it passes on only focus (not live-region events), which is why
// the join request is read where focus goes.
import { expect, test, type Page } from "@playwright/test";
import { readAxTree, type AxTree } from "../../rig/ax-tree.mjs";
import { connectToPage, type CdpPage } from "../../rig/cdp.mjs";
import { digits, launchAgent, moveMainWindowToPrimary, TEXT, type Agent } from "../../rig/agent.ts";
import { skipWithoutParts } from "./parts.ts";
import { openViewer, untilViewer } from "../../rig/viewer.ts";

// The supporter's own name carries bidirectional controls; the prompt must read without them.
const ORG = "\u202e원격\u202c지원";
const NAME = "\u2067김\u2069\u200f철수\u202d";
const PROMPT = TEXT.request("원격지원", "김철수");

test.describe.configure({ mode: "serial" });

const tree = (page: CdpPage): Promise<AxTree> => readAxTree((method, params) => page.send(method, params));

async function press(page: CdpPage, key: "Tab" | "Enter" | "Escape") {
  const code = { Tab: 9, Enter: 13, Escape: 27 }[key];
  const base = { key, code: key, windowsVirtualKeyCode: code, nativeVirtualKeyCode: code };
  await page.send("Input.dispatchKeyEvent", { type: "rawKeyDown", ...base });
  if (key === "Enter") await page.send("Input.dispatchKeyEvent", { type: "char", text: "\r", ...base });
  await page.send("Input.dispatchKeyEvent", { type: "keyUp", ...base });
}

/** Waits until the tree satisfies fn; the last tree's focus and live regions on failure. */
async function untilTree(page: CdpPage, what: string, fn: (t: AxTree) => boolean, timeout = 20_000): Promise<AxTree> {
  const end = Date.now() + timeout;
  let t = await tree(page);
  while (!fn(t)) {
    if (Date.now() > end) throw new Error(`a11y: timed out waiting for ${what}; heard ${JSON.stringify(heard(t))}`);
    await new Promise((r) => setTimeout(r, 100));
    t = await tree(page);
  }
  return t;
}

/** What a screen reader says now: where focus is, and what the live regions hold. */
function heard(t: AxTree) {
  const f = t.focused();
  return { focus: f ? `${f.role} "${f.name || t.textOf(f)}"` : null, live: t.liveRegions() };
}

test.describe("the main window for a screen reader", () => {
  let agent: Agent;
  let viewer: Page;
  let code = "";
  const said: Record<string, ReturnType<typeof heard>> = {};

  test.beforeAll(async () => {
    skipWithoutParts();
    agent = await launchAgent({ name: "agent-a11y" });
    moveMainWindowToPrimary(agent);
    await agent.page.send("Accessibility.enable");
  });

  test.afterAll(async () => {
    for (const [state, h] of Object.entries(said)) console.log(`e2e: a11y ${state}: ${JSON.stringify(h)}`);
    await viewer?.close().catch(() => undefined);
    await agent?.stop();
  });

  test("waiting: the code is read digit by digit where focus went", async () => {
    await agent.page.clickButton("지원 받기");
    const v = await agent.until("a code", (v) => /^\d{4} \d{4}$/.test(v.code ?? ""));
    code = digits(v.code);
    const spoken = `접속 코드 ${[...code].join(" ")}`;
    const t = await untilTree(agent.page, "the code in focus", (t) => t.focused()?.name === spoken);
    expect(t.find({ role: "main" })).not.toBeNull();
    expect(t.find({ role: "heading", name: "Vistelo", props: { level: 1 } })).not.toBeNull();
    expect(t.focused()).toMatchObject({ role: "heading", name: spoken });
    expect(t.liveRegions()).toEqual([{ role: "status", name: "", live: "polite", text: TEXT.waiting }]);
    expect(t.find({ role: "combobox", name: "공유할 모니터" })).not.toBeNull();
    expect(t.find({ role: "button", name: "즉시 종료" })?.props.keyshortcuts).toBe("Escape");
    said.waiting = heard(t);
  });

  test("join request: its prompt, without the supporter's bidirectional controls, takes focus; Tab reaches 접속 승인", async ({ browser }) => {
    viewer = await openViewer(browser, { code, name: NAME, org: ORG });
    const choices = `${PROMPT} 접속 승인 또는 거절을 선택해 주세요.`;
    // The tree may show the focused row for a moment before its role and buttons are in it.
    const t = await untilTree(agent.page, "the join request in focus", (t) => {
      const f = t.focused();
      return f?.name === choices && f.role === "group" && t.all({ role: "button" }, f).length === 3;
    });
    const group = t.focused()!;
    expect(group.role).toBe("group");
    expect(t.all({ role: "button" }, group).map((b) => b.name)).toEqual(["접속 승인", "거절", "즉시 종료"]);
    said.join_request = heard(t);
    // An Enter meant for something else lands on the prompt and approves nobody.
    await press(agent.page, "Enter");
    await new Promise((r) => setTimeout(r, 500));
    expect((await agent.view()).buttons.map((b) => b.text)).toEqual(["접속 승인", "거절", "즉시 종료"]);
    await press(agent.page, "Tab");
    expect((await tree(agent.page)).focused()).toMatchObject({ role: "button", name: "접속 승인" });
    await press(agent.page, "Enter");
    await agent.until("live", (v) => v.buttons.map((b) => b.text).join() === "즉시 종료");
    await untilViewer(viewer, "live with chat open", (s) => s.state === "live" && s.channels.chat === "open", 45_000);
  });

  test("live: the status and the supporter's chat in the live region, the chat named; Escape and Enter end it", async () => {
    await untilTree(agent.page, "the live status", (t) => t.liveRegions()[0]?.text === TEXT.live);
    await viewer.fill("#chat-input", "화면 잘 보입니다");
    await viewer.click("#chat-send");
    const t = await untilTree(agent.page, "the chat read out", (t) => t.liveRegions()[0]?.text === "지원자: 화면 잘 보입니다");
    expect(t.find({ role: "log", name: "채팅 기록" })?.props.focusable).toBe(true);
    expect(t.find({ role: "textbox", name: "지원자에게 보낼 메시지" })).not.toBeNull();
    expect(t.find({ role: "timer", name: "세션 경과 시간" })).not.toBeNull();
    expect(t.find({ role: "region", name: "채팅" })).not.toBeNull();
    said.live = heard(t);
    await press(agent.page, "Escape");
    expect((await tree(agent.page)).focused()).toMatchObject({ role: "button", name: "즉시 종료" });
    await press(agent.page, "Enter");
    await agent.until("ended", (v) => v.status === TEXT.ended);
    const end = await untilTree(agent.page, "the end in focus", (t) => t.focused()?.role === "paragraph");
    expect(end.textOf(end.focused()!)).toBe(TEXT.ended);
    said.ended = heard(end);
  });

  test("the overlay offers a screen reader nothing", async () => {
    const overlay = await connectToPage(agent.port, /\/overlay\.html/);
    try {
      const t = await tree(overlay);
      expect(t.nodes.map((n) => n.role)).toEqual(["RootWebArea"]);
    } finally {
      overlay.close();
    }
  });
});
