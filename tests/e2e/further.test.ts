// The other ways a session goes: refused, cut off by the server, started from a link, blocked by an update.
import { expect, test } from "@playwright/test";
import { digits, launchAgent, TEXT, type Agent } from "../../rig/agent.ts";
import { skipWithoutParts } from "./parts.ts";
import { agentPath, devGet, devPost, startProcess, stopProcess } from "../../rig/env.mjs";
import { openViewer, untilViewer } from "../../rig/viewer.ts";

let agent: Agent | undefined;

test.beforeEach(() => skipWithoutParts());
test.afterEach(async () => {
  await agent?.screenshot(`further-${test.info().title.replace(/\W+/g, "-")}`);
  await agent?.stop();
  agent = undefined;
});

async function startWithCode(a: Agent): Promise<string> {
  await a.page.clickButton("지원 받기");
  const v = await a.until("a code", (v) => /^\d{4} \d{4}$/.test(v.code ?? ""));
  return digits(v.code);
}

test("거절: the viewer is told and the agent waits again with the same code", async ({ browser }) => {
  agent = await launchAgent();
  const code = await startWithCode(agent);
  const viewer = await openViewer(browser, { code, name: "박지원", org: "협력사" });
  await agent.until("the join request", (v) => v.status === TEXT.request("협력사", "박지원"));
  await agent.page.clickButton("거절");
  const v = await agent.until("waiting again", (v) => v.status === TEXT.rejected);
  expect(digits(v.code)).toBe(code);
  expect(v.buttons.map((b) => b.text)).toEqual(["즉시 종료"]);
  const s = await untilViewer(viewer, "told of the refusal", (s) => s.state !== "pending" && s.state !== "connecting");
  expect([s.state, s.status]).toEqual(["rejected", "고객이 접속을 거절했습니다."]);
  // The same code still takes a join.
  const again = await openViewer(browser, { code, name: "박지원", org: "협력사" });
  await agent.until("a second join request", (v) => v.buttons.some((b) => b.text === "접속 승인"));
  await again.close();
  await viewer.close();
});

// What the server does to a waiting agent, and what the customer then sees.
const serverActions = [
  { name: "dropping the connection", hook: "drop", body: { target: "agent" }, status: TEXT.lost, code: "--------" },
  { name: "ending the session", hook: "end", body: {}, status: "세션이 종료되었습니다. 지원 받기를 다시 눌러 새 코드를 받아 주세요.", code: "--------" },
  { name: "reporting an error", hook: "error", body: { target: "agent", message: "서버 점검 중입니다 <b>곧</b> 돌아옵니다" }, status: "서버 점검 중입니다 <b>곧</b> 돌아옵니다", code: null },
];
for (const a of serverActions) {
  test(`the server ${a.name}`, async () => {
    agent = await launchAgent();
    const code = await startWithCode(agent);
    await devPost(`/debug/sessions/${code}/${a.hook}`, a.body);
    const v = await agent.until(a.name, (v) => v.status === a.status);
    expect(digits(v.code)).toBe(a.code ?? code);
    expect(v.buttons).toEqual([{ text: "지원 받기", disabled: false }]);
  });
}

test("the supporter leaving stops the session and keeps the code", async ({ browser }) => {
  agent = await launchAgent();
  const code = await startWithCode(agent);
  const viewer = await openViewer(browser, { code, name: "이지원", org: "협력사" });
  await agent.until("the join request", (v) => v.buttons.some((b) => b.text === "접속 승인"));
  await agent.page.clickButton("접속 승인");
  await untilViewer(viewer, "frames", (s) => s.state === "live" && s.frames > 0, 45_000);
  await viewer.click("#leave-button");
  const v = await agent.until("waiting again", (v) => v.status === "지원자 연결이 끊어졌습니다. 같은 코드로 다시 접속을 기다립니다.");
  expect(digits(v.code)).toBe(code);
  expect(v.buttons.map((b) => b.text)).toEqual(["즉시 종료"]);
  expect(v.picker?.disabled).toBe(false);
  await viewer.close();
});

test("a join ticket by deep link starts a session whose hello carries it", async () => {
  agent = await launchAgent();
  const ticket = "e2eTicket-" + Math.random().toString(36).slice(2, 10).padEnd(8, "x") + "abcdef";
  expect(ticket).toHaveLength(24);
  const before = (await devGet("/debug/sessions")).sessions.length;
  // A second start with the link hands it to the running agent.
  const second = startProcess("agent-link", agentPath(), [`vistelo://join?t=${ticket}`]);
  const exited = await Promise.race([second.exitPromise, new Promise((r) => setTimeout(() => r(null), 30_000))]);
  if (!exited) await stopProcess(second);
  expect(exited, "the second start hands the link over and ends").toMatchObject({ code: 0 });
  const v = await agent.until("a code from the ticket's session", (v) => /^\d{4} \d{4}$/.test(v.code ?? ""));
  const { sessions } = await devGet("/debug/sessions");
  const s = sessions.find((s: { code: string }) => s.code === digits(v.code));
  expect(s).toBeTruthy();
  expect(s.ticket).toBe(ticket);
  expect(sessions.length).toBe(before + 1);
});

test("a blocked update disables 지원 받기 and shows the red banner", async () => {
  await devPost("/debug/update", { latest: "9.1.0", minSupported: "9.0.0" });
  try {
    agent = await launchAgent();
    const v = await agent.until("the update banner", (v) => v.buttons.some((b) => b.text === "지원 받기" && b.disabled), 30_000);
    expect(v.status).toBe(TEXT.updateNeeded);
    const banner = await agent.page.eval(`(() => {
      const label = [...document.querySelectorAll("*")].find((e) => e.children.length === 0 && e.textContent.trim() === "업데이트");
      let el = label;
      while (el && getComputedStyle(el).borderTopWidth === "0px") el = el.parentElement;
      return el && { text: el.textContent, border: getComputedStyle(el).borderTopColor };
    })()`);
    expect(banner).not.toBeNull();
    expect(banner.text).toContain("새 버전 9.1.0이 나왔습니다. 현재 버전은 0.5.5입니다. 이 버전으로는 지원을 시작할 수 없습니다.");
    expect(banner.border).toBe("rgba(248, 113, 113, 0.5)");
  } finally {
    await devPost("/debug/update", { latest: "0.5.5", minSupported: null });
  }
});
