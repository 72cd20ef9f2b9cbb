// Signals mid-session, with the supporter holding Shift and the left button and a character typed
// through a spare keycode: SIGTERM, SIGINT and SIGHUP end the agent within 2 s as closing its window
// does (nothing held on the X server, the keycode given back, the single-instance socket gone, the
// viewer told the session ended); after SIGKILL or a crash the next start lets go of what the killed run held and
// gives its keycode back.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test, type Browser, type Page } from "@playwright/test";
import { launchAgent, type Agent } from "../../rig/agent.ts";
import { LOG_DIR } from "../../rig/env.mjs";
import { untilViewer } from "../../rig/viewer.ts";
import { BUTTON1, SHIFT, liveSessionWithInputHand, sendRaw, xState } from "./input-hand.ts";
import { skipWithoutParts } from "./parts.ts";

let agent: Agent | undefined;
let viewer: Page | undefined;
const dirs: string[] = [];

test.beforeEach(() => skipWithoutParts());
test.afterEach(async () => {
  await viewer?.close().catch(() => undefined);
  await agent?.stop();
  agent = viewer = undefined;
  for (const d of dirs.splice(0)) rmSync(d, { recursive: true, force: true });
});

/** Keycodes bound to ŋ, as xmodmap lists them ("keycode 248 = U014B"). */
const engKeycodes = (): string[] =>
  execFileSync("xmodmap", ["-pke"], { encoding: "utf8" })
    .split("\n")
    .filter((l) => /=\s.*\b(U014B|eng)\b/.test(l))
    .map((l) => l.replace(/\s+/g, " ").trim());

/** Whether the dev server saw the agent's socket drop without a leave for the session. */
const droppedWithoutLeave = (code: string): boolean =>
  readdirSync(LOG_DIR)
    .filter((f) => f.endsWith("-dev-server.log"))
    .some((f) => readFileSync(join(LOG_DIR, f), "utf8").includes(`session ${code} closed: agent disconnected`));

/** Each run of the agent gets a private runtime directory, so its socket can be looked at. */
function runtimeDir(): string {
  const dir = mkdtempSync(join(tmpdir(), "vistelo-signals-"));
  dirs.push(dir);
  return dir;
}

async function holdEverything(browser: Browser, dir: string): Promise<string> {
  let code: string;
  ({ agent, viewer, code } = await liveSessionWithInputHand(browser, (parts) => ({ agent, viewer } = parts), {
    env: { XDG_RUNTIME_DIR: dir },
  }));
  await sendRaw(viewer!, [
    { type: "text", text: "ŋ" },
    { type: "key_down", key: "Shift", code: "ShiftLeft", ctrlKey: false, altKey: false, shiftKey: true, metaKey: false },
    { type: "mouse_down", x: 0.5, y: 0.5, button: "left" },
  ]);
  // The keycode is given back after 2 s idle: the signal must come before that.
  await expect.poll(() => (xState().mask & (BUTTON1 | SHIFT)) === (BUTTON1 | SHIFT) && engKeycodes().length === 1, {
    timeout: 10_000, intervals: [20],
  }).toBe(true);
  expect(existsSync(join(dir, "vistelo-agent.sock")), "the single-instance socket").toBe(true);
  return code;
}

function describe(after: string): string {
  const s = xState();
  return `${after}: keys held ${JSON.stringify(s.keys.map((k) => k.sym))}, pointer mask 0x${(s.mask & 0x1fff).toString(16)}, ŋ bound ${JSON.stringify(engKeycodes())}`;
}

const SIGNALS = [
  { name: "SIGTERM", status: 143 },
  { name: "SIGINT", status: 130 },
  { name: "SIGHUP", status: 129 },
] as const;

for (const sig of SIGNALS) {
  test(`${sig.name} mid-session ends the agent within 2 s, holding nothing and binding nothing`, async ({ browser }) => {
    const dir = runtimeDir();
    const code = await holdEverything(browser, dir);
    const before = describe(`before ${sig.name}`);
    const sent = Date.now();
    process.kill(agent!.proc.child.pid!, sig.name);
    const exited = await Promise.race([agent!.proc.exitPromise, new Promise((r) => setTimeout(() => r(null), 10_000))]);
    const took = Date.now() - sent;
    console.log(`e2e: ${before}; ${describe(`after ${sig.name}`)}; exit ${JSON.stringify(exited)} after ${took} ms`);
    expect(exited, "the agent ends with the signal's status").toMatchObject({ code: sig.status });
    expect(took).toBeLessThan(2_000);
    expect(xState().keys, "keys held").toEqual([]);
    expect(xState().mask & 0x1fff, "buttons and modifiers held").toBe(0);
    expect(engKeycodes(), "spare keycodes bound").toEqual([]);
    expect(existsSync(join(dir, "vistelo-agent.sock")), "the single-instance socket").toBe(false);
    await untilViewer(viewer!, "the session ended", (s) => s.state !== "live", 15_000);
    await new Promise((r) => setTimeout(r, 300));
    expect(droppedWithoutLeave(code), "the agent left the session before its socket closed").toBe(false);
  });
}

for (const sig of ["SIGKILL", "SIGSEGV"] as const) {
  test(`after ${sig} mid-session the next start lets go of what the ended run held and gives its keycode back`, async ({ browser }) => {
    const dir = runtimeDir();
    const code = await holdEverything(browser, dir);
    process.kill(agent!.proc.child.pid!, sig);
    await agent!.proc.exitPromise;
    await expect.poll(() => droppedWithoutLeave(code), { timeout: 10_000 }).toBe(true);
    const left = describe(`after ${sig}`);
    expect(xState().mask & (BUTTON1 | SHIFT), "a run that ends so lets go of nothing itself").toBe(BUTTON1 | SHIFT);
    await viewer!.close();
    viewer = undefined;
    await agent!.stop();
    const started = Date.now();
    agent = await launchAgent({ env: { XDG_RUNTIME_DIR: dir } });
    const line = await agent.proc.waitForLine(/^input: \d+ earlier run/, 10_000);
    console.log(`e2e: ${left}; ${describe("after the next start")}; ${line} (${Date.now() - started} ms after the start)`);
    expect(xState().keys, "keys held").toEqual([]);
    expect(xState().mask & 0x1fff, "buttons and modifiers held").toBe(0);
    expect(engKeycodes(), "spare keycodes bound").toEqual([]);
    // The new run's own socket is in place of the killed run's.
    expect(existsSync(join(dir, "vistelo-agent.sock"))).toBe(true);
  });
}
