// A supporter floods the input channel, then the customer presses 즉시 종료: what was still waiting in
// the page or the agent never reaches the desktop, and the stop is answered at once.
import { expect, test } from "@playwright/test";
import { TEXT } from "../../rig/agent.ts";
import { skipWithoutParts } from "./parts.ts";
import { startTypingSession, stopTypingSession, type TypingSession } from "./typing-session.ts";

const FLOOD = 10_000;
const TEXT_EVENT_LETTERS = 100;
// The input relay's calls in flight at most (MAX_IN_FLIGHT in ui/main/session/input-relay.ts).
const MAX_IN_FLIGHT = 16;

const parts: TypingSession = {};

test.beforeEach(() => skipWithoutParts());
test.afterEach(() => stopTypingSession(parts, "flood-agent-last"));

test("a flood of 10,000 text and key events stops at 즉시 종료", async ({ browser }) => {
  const { agent, viewer, sink } = await startTypingSession(browser, parts, "flood");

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
  await expect.poll(() => sink.text().length, { timeout: 20_000 }).toBeGreaterThan(1000);

  // The press by hand, so that the count is read just before the release that runs the handler.
  const stopLines = () => agent.proc.lines.filter((l) => /^input: stop_stream answered in/.test(l));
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
  // moment the page posts nothing, and what waits in the agent is dropped when the stop arrives; what
  // may still land is the event being typed and the relay's calls that were on their way to the agent
  // when the press came (the stop travels behind them on the web channel, and while the agent's GUI
  // thread is busy with the frames of a screen that keeps changing, the lane can type them first).
  expect(afterMarker, "the marker key reached the sink").not.toBeNull();
  expect(afterMarker).toBe("");
  expect(settled - afterClick).toBeLessThanOrEqual((MAX_IN_FLIGHT + 1) * (TEXT_EVENT_LETTERS + 1));
  expect(stopMs).toBeLessThan(1000);
  expect(typed).toBeLessThan((FLOOD / 2) * (TEXT_EVENT_LETTERS + 1));
});
