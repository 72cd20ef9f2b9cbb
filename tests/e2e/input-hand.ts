// A live session on the second monitor whose viewer's input channel a scenario can send on as it is:
// events the viewer would never send (presses without releases, floods) reach the agent unchanged.
import { execFileSync } from "node:child_process";
import { expect, type Browser, type Page } from "@playwright/test";
import { digits, launchAgent, moveMainWindowToPrimary, type Agent } from "../../rig/agent.ts";
import { pickMonitor, viewerUrl, xClientPath } from "../../rig/env.mjs";
import { canvasBox, untilViewer } from "../../rig/viewer.ts";

/** What the X server holds down, as `x-input-state` reads it: keys by keycode and keysym, the pointer's mask. */
export interface XState {
  keys: { code: number; sym: string }[];
  mask: number;
}
export const xState = (): XState => JSON.parse(execFileSync(xClientPath("x-input-state"), { encoding: "utf8" }));
export const BUTTON1 = 0x100;
export const SHIFT = 0x1;

export interface Session {
  agent?: Agent;
  viewer?: Page;
}

/** `started` is told of each part as it starts, so that the scenario's clean-up stops whatever did. */
export async function liveSessionWithInputHand(
  browser: Browser,
  started: (parts: Session) => void,
  launch: Parameters<typeof launchAgent>[0] = {},
): Promise<{ agent: Agent; viewer: Page; code: string }> {
  const agent = await launchAgent(launch);
  started({ agent });
  moveMainWindowToPrimary(agent);
  await agent.page.clickButton("지원 받기");
  const code = digits((await agent.until("a code", (v) => /^\d{4} \d{4}$/.test(v.code ?? ""))).code);
  // The viewer as it is, with a hand on its input channel: every send on it is seen, so the first
  // click gives the channel to the scenario.
  const viewer = await browser.newPage();
  started({ agent, viewer });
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
  await untilViewer(viewer, "live with an open input channel", (s) => s.state === "live" && s.channels.input === "open", 45_000);
  const box = await canvasBox(viewer);
  await viewer.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await expect.poll(() => viewer.evaluate(() => !!(window as any).__inputChannel)).toBe(true);
  return { agent, viewer, code };
}

/** Events sent as they are on the viewer's input channel, in order. */
export async function sendRaw(viewer: Page, events: object[]): Promise<void> {
  await viewer.evaluate((list) => {
    const ch = (window as any).__inputChannel as RTCDataChannel;
    for (const e of list) ch.send(JSON.stringify(e));
  }, events);
}
