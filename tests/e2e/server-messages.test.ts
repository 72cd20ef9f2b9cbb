// A server message that moves a live session out of live ends what live allowed: afterwards nothing the
// supporter types reaches the desktop, and the buttons are those of the new state.
import { expect, test } from "@playwright/test";
import { skipWithoutParts } from "./parts.ts";
import { devPost } from "../../rig/env.mjs";
import { untilViewer } from "../../rig/viewer.ts";
import { startTypingSession, stopTypingSession, type TypingSession } from "./typing-session.ts";

const AFTER = 20;

const parts: TypingSession = {};

test.beforeEach(() => skipWithoutParts());
test.afterEach(() => stopTypingSession(parts, `server-messages-${test.info().title.replace(/\W+/g, "-")}`));

const messages = [
  { type: "error", message: { type: "error", message: "서버 점검 중입니다" }, buttons: ["지원 받기"] },
  { type: "created", message: { type: "created", code: "87654321", iceServers: [] }, buttons: ["즉시 종료"] },
  { type: "waiting", message: { type: "waiting" }, buttons: ["즉시 종료"] },
  { type: "join_request", message: { type: "join_request", who: { org: "다른 회사", name: "누군가" } }, buttons: ["접속 승인", "거절", "즉시 종료"] },
];

for (const m of messages) {
  test(`"${m.type}" during a live session: nothing typed afterwards`, async ({ browser }) => {
    const { agent, viewer, sink, code } = await startTypingSession(browser, parts, `server-messages-${m.type}`);

    const typeTexts = (n: number, text: string) =>
      viewer.evaluate(([n, text]) => {
        const ch = (window as any).__inputChannel as RTCDataChannel;
        let sent = 0;
        for (let i = 0; i < (n as number); i++) {
          try {
            ch.send(JSON.stringify({ type: "text", text }));
            sent++;
          } catch {
            // a channel the agent closed refuses the send
          }
        }
        return sent;
      }, [n, text] as const);
    // Typing works during the session.
    expect(await typeTexts(1, "ok")).toBe(1);
    await expect.poll(() => sink.text(), { timeout: 15_000 }).toContain("ok");
    const before = sink.text().length;

    expect((await devPost(`/debug/sessions/${code}/send`, { message: m.message, target: "agent" })).ok).toBe(true);
    const v = await agent.until(`the buttons after ${m.type}`, (v) => v.buttons.map((b) => b.text).join() === m.buttons.join());
    expect(v.buttons.map((b) => b.text)).toEqual(m.buttons);
    const accepted = await typeTexts(AFTER, "x");
    await viewer.waitForTimeout(3000);
    // A key of our own lands in the sink's log after everything the X server took before it.
    sink.key("numbersign");
    await expect.poll(() => sink.text().slice(before), { timeout: 10_000 }).toContain("#");
    const typed = sink.text().slice(before, sink.text().lastIndexOf("#")).length;
    console.log(`e2e: "${m.type}" during a live session: ${typed} characters typed of ${AFTER} text events sent afterwards ` +
                `(${accepted} taken by the viewer's channel); agent buttons ${JSON.stringify(m.buttons)}`);
    test.info().annotations.push({ type: "typed after", description: `${m.type}: ${typed} of ${AFTER}` });
    expect(typed).toBe(0);
    // The agent ended its peer: the viewer's channels close.
    await untilViewer(viewer, "the input channel closed by the agent", (s) => s.channels.input !== "open", 20_000);
  });
}
