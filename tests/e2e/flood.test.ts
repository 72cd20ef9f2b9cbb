// A supporter floods the input channel, then the customer presses 즉시 종료: what was still waiting in
// the page or the agent never reaches the desktop, and the stop is answered at once.
import { expect, test, type Page } from "@playwright/test";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { TEXT, type Agent } from "../../rig/agent.ts";
import { liveSessionWithInputHand } from "./input-hand.ts";
import { skipWithoutParts } from "./parts.ts";
import { LOG_DIR, RIGHT, startTypeSink } from "../../rig/env.mjs";

const FLOOD = 10_000;
const TEXT_EVENT_LETTERS = 100;

let agent: Agent | undefined;
let viewer: Page | undefined;
let sink: Awaited<ReturnType<typeof startTypeSink>> | undefined;

test.beforeEach(() => skipWithoutParts());
test.afterEach(async () => {
  await agent?.screenshot("flood-agent-last");
  await viewer?.close().catch(() => undefined);
  await agent?.stop();
  await sink?.stop();
  agent = viewer = sink = undefined;
});

test("a flood of 10,000 text and key events stops at 즉시 종료", async ({ browser }) => {
  const sinkLog = join(LOG_DIR, "flood-typed.txt");
  rmSync(sinkLog, { force: true });
  sink = await startTypeSink({ x: RIGHT.x + 1400, y: RIGHT.y + 800, width: 440, height: 200 }, sinkLog, "e2e-flood-sink");
  ({ agent, viewer } = await liveSessionWithInputHand(browser, (parts) => ({ agent, viewer } = parts)));
  sink.focus();

  // Each text event types a hundred letters, so the agent falls far behind the flood, as with a
  // supporter who sends faster than it can type.
  const sent = await viewer.evaluate(([n, letters]) => {
    const ch = (window as any).__inputChannel as RTCDataChannel;
    const key = (type: string) => ({ type, key: "Enter", code: "Enter", ctrlKey: false, altKey: false, shiftKey: false, metaKey: false });
    const text = "abcdefghij".repeat(letters / 10);
    for (let i = 0; i < n; i++) {
      const ev = i % 2 === 0 ? { type: "text", text } : key(i % 4 === 1 ? "key_down" : "key_up");
      ch.send(JSON.stringify(ev));
    }
    return n;
  }, [FLOOD, TEXT_EVENT_LETTERS]);
  expect(sent).toBe(FLOOD);
  // Input is being typed, and far more is waiting.
  await expect.poll(() => sink!.text().length, { timeout: 20_000 }).toBeGreaterThan(1000);

  // The press by hand, so that the count is read just before the release that runs the handler.
  const stopLines = () => agent!.proc.lines.filter((l) => /^input: stop_stream answered in/.test(l));
  const stopsBefore = stopLines().length;
  const button = await agent.page.rectOf("button", "즉시 종료");
  expect(button).not.toBeNull();
  const [bx, by] = [button!.x + button!.width / 2, button!.y + button!.height / 2];
  await agent.page.send("Input.dispatchMouseEvent", { type: "mouseMoved", x: bx, y: by });
  await agent.page.send("Input.dispatchMouseEvent", { type: "mousePressed", x: bx, y: by, button: "left", buttons: 1, clickCount: 1 });
  const atPress = sink.text().length;
  await agent.page.send("Input.dispatchMouseEvent", { type: "mouseReleased", x: bx, y: by, button: "left", buttons: 0, clickCount: 1 });
  const afterClick = sink.text().length;
  // Read as soon as the agent has written that the stop was answered.
  // The agent syncs with the X server after each post, so a marker key pressed now lands in the sink's
  // log after everything posted before the stop was answered, however late the sink writes.
  let atStopAnswer = -1;
  for (const until = Date.now() + 10_000; Date.now() < until && atStopAnswer < 0;) {
    if (stopLines().length > stopsBefore) {
      atStopAnswer = sink.text().length;
      sink.key("numbersign");
    } else await new Promise((r) => setTimeout(r, 5));
  }
  expect(atStopAnswer, "the agent reports the stop").toBeGreaterThanOrEqual(0);
  const stopLine = stopLines()[stopsBefore];
  await agent.until("ended", (v) => v.status === TEXT.ended);
  await viewer.waitForTimeout(3000);
  const settled = sink.text().length;
  const stopMs = Number(/answered in ([\d.]+) ms/.exec(stopLine)![1]);
  const dropped = Number(/, (\d+) queued input events dropped/.exec(stopLine)?.[1] ?? "0");
  const typed = [...sink.text()].length;
  const marker = sink.text().lastIndexOf("#");
  const afterMarker = marker < 0 ? null : sink.text().slice(marker + 1);
  console.log(`e2e: flood of ${FLOOD}: ${typed} characters typed; ${afterClick - atPress} while the press was delivered, ` +
              `${settled - afterClick} after it, ${settled - atStopAnswer} logged after stop_stream answered (${afterMarker?.length} after the marker); ` +
              `stop_stream answered ${stopMs} ms after it reached the agent, ${dropped} queued events dropped`);
  test.info().annotations.push({ type: "stop_stream", description: `${stopMs} ms` });
  // Nothing reaches the desktop once the stop has reached the agent. Between the press and that
  // moment (the stop is the teardown's first call, a millisecond or two on the web channel) only the
  // rest of the one event being typed may still land: the page posts nothing from the press on, and
  // what waits in the agent is dropped when the stop arrives.
  expect(afterMarker, "the marker key reached the sink").not.toBeNull();
  expect(afterMarker).toBe("");
  expect(settled - afterClick).toBeLessThanOrEqual(TEXT_EVENT_LETTERS + 1);
  expect(stopMs).toBeLessThan(1000);
  expect(typed).toBeLessThan((FLOOD / 2) * (TEXT_EVENT_LETTERS + 1));
});
