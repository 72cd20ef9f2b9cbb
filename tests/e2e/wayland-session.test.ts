// A Wayland desktop served through its portal (rig/wayland/desktop: headless mutter, PipeWire, the
// portal with the test backend that approves as a customer would): the agent runs there natively (Qt's
// wayland plug-in, the Wayland adapter), a supporter joins, the frames carry a native Wayland
// client's pixels, and the supporter's click and typing reach that client.
import { spawnSync } from "node:child_process";
import { chmodSync, chownSync, copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test, type Browser } from "@playwright/test";
import { digits, launchAgent, type Agent } from "../../rig/agent.ts";
import { agentPath, ROOT, startProcess, stopProcess, viewerUrl } from "../../rig/env.mjs";
import { canvasBox, canvasRgb, penStroke, untilViewer } from "../../rig/viewer.ts";
import { DESKTOP_GRANT_REFUSALS } from "../../ui/main/format.ts";
import { skipWithoutParts } from "./parts.ts";

type Proc = ReturnType<typeof startProcess>;
const DESKTOP = join(ROOT, "rig", "wayland", "desktop");
const CANVAS = join(ROOT, "build", process.env.VISTELO_PRESET ?? "ci", "tests", "wayland", "wl-canvas");
// wl-canvas's colours.
const START = [0x20, 0x60, 0xa0];
const TYPED = [0x30, 0xc0, 0x50];
const asRoot = process.getuid?.() === 0;
const NOBODY = "65534";
// As root the desktop runs as nobody, and so do its clients: one session bus admits one user.
const asDesktopUser = (cmd: string, args: string[]): [string, string[]] =>
  asRoot ? ["setpriv", [`--reuid=${NOBODY}`, `--regid=${NOBODY}`, "--clear-groups", cmd, ...args]] : [cmd, args];

let dir: string | undefined;
let agent: Agent | undefined;
let canvas: Proc | undefined;
const savedAgent = process.env.VISTELO_AGENT;

test.beforeEach(() => {
  skipWithoutParts();
  test.skip(!existsSync(CANVAS), "tests/wayland not built (its dev packages are missing)");
  const plugin = spawnSync("sh", ["-c", "ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so"]).status === 0;
  test.skip(!plugin, "Qt's wayland platform plug-in is missing (qt6-wayland; scripts/setup installs it)");
});
test.afterEach(async () => {
  await agent?.stop();
  if (canvas) await stopProcess(canvas, 2000);
  if (savedAgent === undefined) delete process.env.VISTELO_AGENT;
  else process.env.VISTELO_AGENT = savedAgent;
  if (dir) {
    spawnSync(DESKTOP, ["stop", dir]);
    rmSync(dir, { recursive: true, force: true });
  }
  agent = canvas = dir = undefined;
});

// Each channel within 6: the software renderer and the JPEG tiles move colours a little.
const near = (got: number[], want: number[]) => got.every((v, i) => Math.abs(v - want[i]) <= 6);

/** The viewer canvas's pixel at (x, y) in frame pixels, once it is near `want` (the last one seen else). */
async function pixelWhen(viewer: Parameters<typeof canvasRgb>[0], x: number, y: number, want: number[], timeout = 15_000) {
  const end = Date.now() + timeout;
  let last: number[] = [];
  while (Date.now() < end) {
    const { width, rgb } = await canvasRgb(viewer);
    const i = (y * width + x) * 3;
    last = [rgb[i], rgb[i + 1], rgb[i + 2]];
    if (near(last, want)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  return last;
}

/** The desktop with wl-canvas maximized, the agent on it as the desktop's user, and a live session with
 * the viewer. `devices`: what the customer allows in the desktop's dialog (3: keyboard and pointer). */
async function liveOnWayland(browser: Browser, devices = 3) {
  dir = mkdtempSync(join(tmpdir(), "vistelo-wayland-session-"));
  chmodSync(dir, 0o755);
  // The programs run from copies the desktop's user can reach wherever the tree is.
  for (const [from, to] of [[agentPath(), "vistelo-agent"], [CANVAS, "wl-canvas"]]) {
    copyFileSync(from, join(dir, to));
    chmodSync(join(dir, to), 0o755);
  }
  const started = spawnSync(DESKTOP, ["start", dir, "1280x720"], { encoding: "utf8" });
  test.skip(started.status === 3, `the headless desktop cannot start here: ${started.stderr.trim()}`);
  expect(started.status, started.stderr).toBe(0);
  const env: Record<string, string> = Object.fromEntries(
    readFileSync(join(dir, "env"), "utf8").split("\n").filter((l) => l.includes("=")).map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]),
  );
  // A Wayland session with no X display: the agent must not reach the test's Xvfb.
  env.DISPLAY = "";
  // What the test backend grants (rig/wayland/README.md).
  writeFileSync(join(env.HOME, "grant-devices"), `${devices}\n`);
  if (asRoot) chownSync(join(env.HOME, "grant-devices"), Number(NOBODY), Number(NOBODY));

  // A maximized window, as most applications are.
  const [ccmd, cargs] = asDesktopUser(join(dir, "wl-canvas"), ["--maximized"]);
  const client = (canvas = startProcess("wl-canvas", ccmd, cargs, { env }));
  await client.waitForLine(/^ready /, 15_000);

  // The agent as the desktop's user; Chromium's sandbox needs privileges nobody lacks here.
  const wrapper = join(dir, "agent-as-desktop-user");
  const [acmd, aargs] = asDesktopUser(join(dir, "vistelo-agent"), []);
  writeFileSync(wrapper, `#!/bin/sh\nexec ${[acmd, ...aargs].join(" ")} "$@"\n`);
  chmodSync(wrapper, 0o755);
  process.env.VISTELO_AGENT = wrapper;
  const shown = Date.now();
  const a = (agent = await launchAgent({ env: { ...env, QTWEBENGINE_DISABLE_SANDBOX: "1" }, name: "agent-wayland" }));
  await a.proc.waitForLine(/^wayland: the desktop shares a screen through its portal/, 30_000);
  const picker = (await a.until("the portal's monitor", (v) => (v.picker?.options ?? []).some((o: string) => o.includes("1280×720")))).picker;
  console.log(`e2e: Wayland portal: the agent's window and the monitor ${JSON.stringify(picker?.options)} ${Date.now() - shown} ms after its start`);

  await a.page.clickButton("지원 받기");
  const code = digits((await a.until("a code", (v) => /^\d{4} \d{4}$/.test(v.code ?? ""))).code);
  const viewer = await browser.newPage();
  await viewer.goto(viewerUrl({ code, name: "홍지원", org: "협력사" }));
  await a.until("the join request", (v) => v.buttons.some((b) => b.text === "접속 승인"));
  await a.page.clickButton("접속 승인");
  await untilViewer(viewer, "live with frames", (s) => s.state === "live" && s.frames > 0 && s.channels.input === "open", 45_000);
  const snap = await untilViewer(viewer, "the monitor's size", (s) => s.lastFrameSize?.width === 1280);
  expect(snap.lastFrameSize).toEqual({ width: 1280, height: 720 });
  return { agent: a, canvas: client, viewer, box: await canvasBox(viewer) };
}

/** The middle of the widest run of row `y` that is not wl-canvas's first colour: the agent's window. */
async function ownWindowPoint(viewer: Parameters<typeof canvasRgb>[0], y: number) {
  const { width, rgb } = await canvasRgb(viewer);
  let best = { from: 0, length: 0 };
  let from = -1;
  for (let x = 0; x <= width; x++) {
    const i = (y * width + x) * 3;
    const other = x < width && !near([rgb[i], rgb[i + 1], rgb[i + 2]], START);
    if (other && from < 0) from = x;
    if (!other && from >= 0) {
      if (x - from > best.length) best = { from, length: x - from };
      from = -1;
    }
  }
  expect(best.length, `the agent's window on row ${y}`).toBeGreaterThan(100);
  return { x: best.from + Math.floor(best.length / 2), y };
}

test("on a Wayland desktop with its portal the supporter sees a native window and types into it", async ({ browser }) => {
  test.setTimeout(120_000);
  const { agent, canvas, viewer, box } = await liveOnWayland(browser);

  // wl-canvas fills the monitor; the agent's window covers its left part.
  const at = { x: 1100, y: 600 };
  const first = await pixelWhen(viewer, at.x, at.y, START);
  expect(near(first, START), `frame pixel ${first}`).toBe(true);
  // The agent's own window, above the client until the client is clicked (no window list on Wayland:
  // the window's enter and leave say where the pointer is): the supporter's press there posts only the
  // move, and neither the agent's page nor the client gets it.
  const own = await ownWindowPoint(viewer, 360);
  await agent.page.eval(`(() => { window.__downs = 0; addEventListener("mousedown", () => window.__downs++, true); return 0; })()`);
  await viewer.mouse.move(box.x + (box.width * own.x) / 1280, box.y + (box.height * own.y) / 720, { steps: 8 });
  await new Promise((r) => setTimeout(r, 500));
  await viewer.mouse.down();
  await viewer.mouse.up();
  await new Promise((r) => setTimeout(r, 500));
  expect(await agent.page.eval("window.__downs"), `a press at ${own.x},${own.y} on the agent's window`).toBe(0);
  expect(canvas.lines.filter((l: string) => l.startsWith("button "))).toEqual([]);

  // The supporter clicks on the client's part of the screen and types.
  await viewer.mouse.click(box.x + (box.width * at.x) / 1280, box.y + (box.height * at.y) / 720);
  const clicked = await canvas.waitForLine(/^button /, 15_000);
  const [, code272, bx, by] = clicked.split(" ").map(Number);
  expect(code272).toBe(272);
  expect(Math.abs(bx - at.x)).toBeLessThanOrEqual(3);
  expect(Math.abs(by - at.y)).toBeLessThanOrEqual(3);
  await viewer.keyboard.type("a");
  // The text goes as a keysym, which mutter strikes on the key of its layout (KEY_A, 30).
  expect(await canvas.waitForLine(/^key 30$/, 15_000)).toBe("key 30");
  // Away from the pointer, whose shape is the last one a client set (the agent's page's, once visited).
  const typed = await pixelWhen(viewer, at.x + 60, at.y - 60, TYPED);
  expect(near(typed, TYPED), `frame pixel ${typed}`).toBe(true);

  // The supporter's pen: on Wayland the overlay stays hidden (declared), so a stroke leaves the
  // customer's screen and the control as they were: the client still shows and still takes clicks.
  await penStroke(viewer, { y: 0.8, from: 0.6, to: 0.95, steps: 12 });
  await agent.proc.waitForLine(/^overlay: not shown on Wayland/, 10_000);
  const after = await pixelWhen(viewer, at.x, Math.round(0.8 * 720), TYPED);
  expect(near(after, TYPED), `frame pixel on the stroke's row ${after}`).toBe(true);
  const clicks = () => canvas.lines.filter((l: string) => l.startsWith("button ")).length;
  await viewer.mouse.click(box.x + box.width * 0.75, box.y + box.height * 0.4);
  await expect.poll(clicks, { timeout: 10_000, message: "a click after the stroke" }).toBe(2);

  // 즉시 종료 ends the portal session with the support session.
  await agent.page.clickButton("즉시 종료");
  await expect.poll(() => readFileSync(join(dir!, "logs", "consent.log"), "utf8"), { timeout: 10_000 }).toMatch(/^closed /m);
  const consent = readFileSync(join(dir!, "logs", "consent.log"), "utf8");
  expect(consent.match(/^approved .*kind=RemoteDesktop/gm)?.length).toBe(1);
  await viewer.close();
});

test("shared without remote interaction, the supporter sees the screen and the customer reads why input does not come", async ({ browser }) => {
  test.setTimeout(120_000);
  const { agent, canvas, viewer, box } = await liveOnWayland(browser, 0);
  const first = await pixelWhen(viewer, 1100, 600, START);
  expect(near(first, START), `frame pixel ${first}`).toBe(true);
  await viewer.mouse.click(box.x + box.width * 0.8, box.y + box.height * 0.8);
  const line = `[...document.querySelectorAll(".banner-line")].find((l) => l.textContent.includes("원격 조작"))`;
  const banner = await agent.page.waitFor(`${line}?.textContent ?? ""`, { timeout: 15_000, what: "the input failure banner" });
  expect(banner).toBe(DESKTOP_GRANT_REFUSALS[1]);
  const buttons: string[] = await agent.page.eval(`[...${line}.closest(".banner").querySelectorAll("button")].map((b) => b.textContent.trim())`);
  expect(buttons).toEqual(["닫기"]);
  await viewer.keyboard.type("a");
  await new Promise((r) => setTimeout(r, 500));
  expect(canvas.lines.filter((l: string) => /^(button|key) /.test(l))).toEqual([]);
  await viewer.close();
});
