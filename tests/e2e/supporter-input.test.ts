// The supporter's input as the X server gets it, sent raw on the viewer's input channel:
// - Shift and the left button pressed and never let go; the session ends (즉시 종료, or the customer
//   closing the main window). Afterwards the X server holds nothing down: the agent let go of them.
// - Wheel events of a mouse (10 steps of 120) and of a trackpad (100 deltas of 2): the button-5 clicks
//   an X client counts follow the total delta.
import { expect, test, type Browser, type Page } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { TEXT, type Agent } from "../../rig/agent.ts";
import { BUTTON1, SHIFT, liveSessionWithInputHand, sendRaw, xState } from "./input-hand.ts";
import { skipWithoutParts } from "./parts.ts";
import { RIGHT, startCanvas, xClientPath } from "../../rig/env.mjs";

let agent: Agent | undefined;
let viewer: Page | undefined;
let canvas: Awaited<ReturnType<typeof startCanvas>> | undefined;


test.beforeEach(() => skipWithoutParts());
test.afterEach(async () => {
  await agent?.screenshot("supporter-input-agent-last");
  await viewer?.close().catch(() => undefined);
  await agent?.stop();
  await canvas?.stop();
  agent = viewer = canvas = undefined;
});

async function liveSession(browser: Browser): Promise<void> {
  ({ agent, viewer } = await liveSessionWithInputHand(browser, (parts) => ({ agent, viewer } = parts)));
}

/** A live session whose viewer has sent Shift and the left button down, and the X server holds both. */
async function holdShiftAndButton(browser: Browser): Promise<void> {
  await liveSession(browser);
  await sendRaw(viewer!, [
    { type: "key_down", key: "Shift", code: "ShiftLeft", ctrlKey: false, altKey: false, shiftKey: true, metaKey: false },
    { type: "mouse_down", x: 0.5, y: 0.5, button: "left" },
  ]);
  await expect.poll(() => xState().mask & (BUTTON1 | SHIFT), { timeout: 10_000 }).toBe(BUTTON1 | SHIFT);
  expect(xState().keys.map((k) => k.sym)).toContain("Shift_L");
}

function expectNothingHeld(after: string): void {
  const state = xState();
  console.log(`e2e: X state ${after}: keys ${JSON.stringify(state.keys)}, pointer mask 0x${state.mask.toString(16)}`);
  expect(state.keys, `keys held ${after}`).toEqual([]);
  expect(state.mask & 0x1fff, `buttons and modifiers held ${after}`).toBe(0);
}

test("즉시 종료 lets go of the Shift and the button the supporter held", async ({ browser }) => {
  await holdShiftAndButton(browser);
  await agent!.page.clickButton("즉시 종료");
  await agent!.until("ended", (v) => v.status === TEXT.ended);
  await expect.poll(() => xState().mask & 0x1fff, { timeout: 5_000 }).toBe(0);
  expectNothingHeld("after 즉시 종료");
});

test("closing the main window mid-session lets go of them too", async ({ browser }) => {
  await holdShiftAndButton(browser);
  const main = agent!.mainWindow();
  expect(main, "the main window").not.toBeNull();
  execFileSync(xClientPath("x-input-state"), ["close", String(main!.id)]);
  const exited = await Promise.race([agent!.proc.exitPromise, new Promise((r) => setTimeout(() => r(null), 30_000))]);
  expect(exited, "the agent ends when its main window closes").toMatchObject({ code: 0 });
  expectNothingHeld("after the main window closed");
});

test("the wheel scrolls by its total delta: ten mouse steps, a hundred trackpad deltas", async ({ browser }) => {
  canvas = await startCanvas({ x: RIGHT.x + 760, y: RIGHT.y + 340, width: 400, height: 400 }, "e2e-wheel-canvas");
  await liveSession(browser);
  // The viewer's own click that handed over its channel lands on the canvas first.
  await expect.poll(() => canvas!.buttons().some(([b]) => b === 1), { timeout: 10_000 }).toBe(true);
  const figures: string[] = [];
  const rows = [
    { name: "10 x 120", events: 10, deltaY: 120, least: 8, most: 12 },
    { name: "100 x 2", events: 100, deltaY: 2, least: 1, most: 6 },
  ];
  for (const row of rows) {
    const before = canvas.buttons().length;
    const wheel = Array.from({ length: row.events }, () => ({ type: "mouse_wheel", deltaX: 0, deltaY: row.deltaY, x: 0.5, y: 0.5 }));
    // A click afterwards marks the end of the wheel's clicks at the canvas.
    await sendRaw(viewer!, [...wheel, { type: "mouse_down", x: 0.5, y: 0.5, button: "left" }, { type: "mouse_up", x: 0.5, y: 0.5, button: "left" }]);
    await expect.poll(() => canvas!.buttons().slice(before).some(([b]) => b === 1), { timeout: 10_000 }).toBe(true);
    const seen = canvas.buttons().slice(before);
    const clicks = seen.slice(0, seen.findIndex(([b]) => b === 1)).filter(([b]) => b === 5).length;
    figures.push(`${row.name}: ${clicks} button-5 clicks`);
    expect(clicks, row.name).toBeGreaterThanOrEqual(row.least);
    expect(clicks, row.name).toBeLessThanOrEqual(row.most);
  }
  console.log(`e2e: wheel ${figures.join("; ")}`);
});
