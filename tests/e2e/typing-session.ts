// A live session on the second monitor whose viewer lets the test send anything on its input channel,
// with an X client focused there that logs what is typed into it.
import { expect, type Browser, type Page } from "@playwright/test";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { digits, launchAgent, moveMainWindowToPrimary, type Agent } from "../../rig/agent.ts";
import { LOG_DIR, pickMonitor, RIGHT, startTypeSink, viewerUrl } from "../../rig/env.mjs";
import { canvasBox, untilViewer } from "../../rig/viewer.ts";

export type TypeSink = Awaited<ReturnType<typeof startTypeSink>>;

/** Filled as the parts start, so that a scenario's clean-up stops whatever did. */
export interface TypingSession {
  agent?: Agent;
  viewer?: Page;
  sink?: TypeSink;
}

export async function startTypingSession(browser: Browser, s: TypingSession, name: string): Promise<Required<TypingSession> & { code: string }> {
  const sinkLog = join(LOG_DIR, `${name}-typed.txt`);
  rmSync(sinkLog, { force: true });
  const sink = (s.sink = await startTypeSink({ x: RIGHT.x + 1400, y: RIGHT.y + 800, width: 440, height: 200 }, sinkLog, `e2e-${name}-sink`));
  const agent = (s.agent = await launchAgent());
  moveMainWindowToPrimary(agent);
  await agent.page.clickButton("지원 받기");
  const code = digits((await agent.until("a code", (v) => /^\d{4} \d{4}$/.test(v.code ?? ""))).code);

  // The viewer as it is, with a hand on its input channel: every send on it is seen, so the first
  // click hands the channel to the test.
  const viewer = (s.viewer = await browser.newPage());
  await viewer.addInitScript(() => {
    const send = RTCDataChannel.prototype.send;
    RTCDataChannel.prototype.send = function (this: RTCDataChannel, data: any) {
      if (this.label === "input") (window as any).__inputChannel = this;
      return send.call(this, data);
    } as typeof send;
  });
  await viewer.goto(viewerUrl({ code, name: "홍지원", org: "협력사" }));
  await agent.until("the join request", (v) => v.buttons.some((b) => b.text === "접속 승인"));
  await pickMonitor(agent.page, "화면 2 · 1920×1080");
  await agent.page.clickButton("접속 승인");
  await untilViewer(viewer, "live with an open input channel", (v) => v.state === "live" && v.channels.input === "open", 45_000);
  const box = await canvasBox(viewer);
  await viewer.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await expect.poll(() => viewer.evaluate(() => !!(window as any).__inputChannel)).toBe(true);
  sink.focus();
  return { agent, viewer, sink, code };
}

export async function stopTypingSession(s: TypingSession, screenshot: string): Promise<void> {
  await s.agent?.screenshot(screenshot);
  await s.viewer?.close().catch(() => undefined);
  await s.agent?.stop();
  await s.sink?.stop();
  s.agent = s.viewer = s.sink = undefined;
}
