// The main window with the keyboard alone, in Debian's Chromium: the order of Tab, Enter and Space on the
// controls, where focus goes when the session changes, 즉시 종료 from anywhere, and the chat log scrolling.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { axTreeOf, sessionOps, setSession, useBrowser } from "./browser";
import { INPUT_ERROR } from "./states";

const browser = useBrowser();

const PROMPT = "비스텔로 고객센터 김지원 님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요.";

/** The accessible name (and role) of what has focus. */
async function focused(page: Page): Promise<string> {
  const node = (await axTreeOf(page)).focused();
  return node ? `${node.role} ${node.name}` : "nothing";
}

async function tabThrough(page: Page, presses: number): Promise<string[]> {
  const seen: string[] = [];
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press("Tab");
    seen.push(await focused(page));
  }
  return seen;
}

describe("Tab", () => {
  it("visits every control once, from the banners down to the chat", async () => {
    const page = await browser.open(
      `/harness/index.html?state=waiting&chat=1&input=${encodeURIComponent("네")}&perm=none&translocated=1&update=new&input_error=${INPUT_ERROR}`,
    );
    expect(await tabThrough(page, 12)).toEqual([
      "button 응용 프로그램 폴더 열기",
      "button 화면 기록 켜기",
      "button 손쉬운 사용 켜기",
      "button 앱 다시 시작",
      "button 손쉬운 사용 열기",
      "button 닫기: 조작이 전달되지 않았습니다",
      "button 새 버전 내려받기",
      "combobox 공유할 모니터",
      "button 즉시 종료",
      "log 채팅 기록",
      "textbox 지원자에게 보낼 메시지",
      "button 전송",
    ]);
  });
});

describe("Enter and Space", () => {
  it.each([
    ["state=idle", "지원 받기", "start_session"],
    ["state=live", "즉시 종료", "end_session"],
    ["state=idle&update=new", "새 버전 내려받기", "download_update"],
    ["state=idle&input_error=x", "닫기: 조작이 전달되지 않았습니다", "dismiss_input_error"],
  ])("%s: %s", async (query, name, op) => {
    for (const key of ["Enter", "Space"]) {
      const page = await browser.open(`/harness/index.html?${query}`);
      for (let i = 0; i < 12 && (await focused(page)) !== `button ${name}`; i++) await page.keyboard.press("Tab");
      expect(await focused(page)).toBe(`button ${name}`);
      await page.keyboard.press(key);
      expect(await sessionOps(page)).toEqual([op]);
      await page.close();
    }
  });
});

describe("a join request", () => {
  it("takes focus to its prompt, never to 접속 승인; Tab then reaches 접속 승인 and 거절", async () => {
    const page = await browser.open(`/harness/index.html?state=waiting&chat=1&input=${encodeURIComponent("네")}`);
    await page.locator(".chat-input").focus();
    await setSession(page, { state: "join_request", status: PROMPT });
    expect(await focused(page)).toBe(`group ${PROMPT} 접속 승인 또는 거절을 선택해 주세요.`);
    // The Enter that was meant for the chat lands on the prompt and does nothing.
    await page.keyboard.press("Enter");
    await page.keyboard.press("Space");
    expect(await sessionOps(page)).toEqual([]);
    expect(await tabThrough(page, 3)).toEqual(["button 접속 승인", "button 거절", "button 즉시 종료"]);
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Enter");
    expect(await sessionOps(page)).toEqual(["approve_join"]);
  });
});

describe("focus after the session moves on", () => {
  it("goes to the status line when the pressed button is gone, then to the code when it arrives", async () => {
    const page = await browser.open("/harness/index.html?state=idle&monitors=1");
    await tabThrough(page, 2);
    expect(await focused(page)).toBe("button 지원 받기");
    await page.keyboard.press("Enter");
    await setSession(page, { state: "waiting", status: "시그널링 서버에 연결 중…" });
    expect(await focused(page)).toBe("paragraph 시그널링 서버에 연결 중…");
    await setSession(page, { code: "48213907", status: "접속 코드를 지원자에게 알려주세요. 연결을 기다리는 중…" });
    const tree = await axTreeOf(page);
    expect(tree.focused()?.name).toBe("접속 코드 4 8 2 1 3 9 0 7");
    // The code is read where focus went; the live region says only the rest.
    expect(tree.liveRegions()).toEqual([
      { role: "status", name: "", live: "polite", text: "접속 코드를 지원자에게 알려주세요. 연결을 기다리는 중…" },
    ]);
  });

  it("leaves focus where the customer is when the code arrives", async () => {
    const page = await browser.open(
      `/harness/index.html?state=waiting&code=--------&status=${encodeURIComponent("시그널링 서버에 연결 중…")}`,
    );
    await page.locator("#monitor-picker").focus();
    await setSession(page, { code: "48213907", status: "접속 코드를 지원자에게 알려주세요. 연결을 기다리는 중…" });
    const tree = await axTreeOf(page);
    expect(tree.focused()?.name).toBe("공유할 모니터");
    expect(tree.liveRegions().map((r) => r.text)).toEqual([
      "접속 코드 4 8 2 1 3 9 0 7. 접속 코드를 지원자에게 알려주세요. 연결을 기다리는 중…",
    ]);
  });
});

describe("즉시 종료 from anywhere", () => {
  it("is where Escape puts focus, and Enter on it ends the session", async () => {
    const page = await browser.open(`/harness/index.html?state=live&chat=1&input=${encodeURIComponent("네")}`);
    await page.locator(".chat-input").focus();
    await page.keyboard.press("Escape");
    expect(await focused(page)).toBe("button 즉시 종료");
    await page.keyboard.press("Enter");
    expect(await sessionOps(page)).toEqual(["end_session"]);
  });

  it("leaves focus alone when no session runs", async () => {
    const page = await browser.open("/harness/index.html?state=idle");
    await page.locator("#monitor-picker").focus();
    await page.keyboard.press("Escape");
    expect(await focused(page)).toBe("combobox 공유할 모니터");
  });
});

describe("the chat log", () => {
  it("scrolls with the arrow and page keys once Tab has reached it", async () => {
    const page = await browser.open("/harness/index.html?state=waiting&chat=1");
    const log = Array.from({ length: 30 }, (_, i) => ({ id: `m${i}`, text: `메시지 ${i + 1}`, mine: i % 2 === 0 }));
    await setSession(page, { chat_log: log });
    expect(await tabThrough(page, 3)).toEqual(["combobox 공유할 모니터", "button 즉시 종료", "log 채팅 기록"]);
    const top = () => page.evaluate(() => document.querySelector(".chat-log")!.scrollTop);
    const end = await top();
    expect(end).toBeGreaterThan(0);
    await page.keyboard.press("PageUp");
    await page.waitForFunction((end) => document.querySelector(".chat-log")!.scrollTop < end, end);
    await page.keyboard.press("Home");
    await page.waitForFunction(() => document.querySelector(".chat-log")!.scrollTop === 0);
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => document.querySelector(".chat-log")!.scrollTop > 0);
  });
});
