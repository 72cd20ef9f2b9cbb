// A live session on the second monitor whose viewer lets the test send anything on its input channel,
// with an X client focused there that logs what is typed into it.
import { type Browser, type Page } from "@playwright/test";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { type Agent } from "../../rig/agent.ts";
import { LOG_DIR, RIGHT, startTypeSink } from "../../rig/env.mjs";
import { liveSessionWithInputHand } from "./input-hand.ts";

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
  const { agent, viewer, code } = await liveSessionWithInputHand(browser, (parts) => Object.assign(s, parts));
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
