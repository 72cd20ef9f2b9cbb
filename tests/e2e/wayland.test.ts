// A Wayland desktop: sway with its headless backend, the agent on its Xwayland, as a Wayland session
// gives X programs (DISPLAY to Xwayland, WAYLAND_DISPLAY and XDG_SESSION_TYPE=wayland beside it). There
// the agent cannot see the screen or steer the input, so "지원 받기" says that sharing needs an X11
// (Xorg) session and no session starts: no socket reaches the server.
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, chownSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { launchAgent, type Agent } from "../../rig/agent.ts";
import { HTTP_URL, sleep, startProcess, stopProcess } from "../../rig/env.mjs";
import { WAYLAND_STATUS } from "../../ui/main/session/desktop-session.ts";
import { skipWithoutParts } from "./parts.ts";

type Proc = ReturnType<typeof startProcess>;
let agent: Agent | undefined;
let sway: Proc | undefined;
const dirs: string[] = [];

const has = (program: string) => spawnSync("sh", ["-c", `command -v ${program}`]).status === 0;
// sway refuses to run as root: there it runs as nobody, and lets root's clients onto its Xwayland.
const asRoot = process.getuid?.() === 0;
const NOBODY = 65534;
const asCompositorUser = (cmd: string, args: string[]): [string, string[]] =>
  asRoot ? ["setpriv", [`--reuid=${NOBODY}`, `--regid=${NOBODY}`, "--clear-groups", cmd, ...args]] : [cmd, args];

test.beforeEach(() => {
  skipWithoutParts();
  test.skip(!has("sway") || !has("Xwayland") || (asRoot && !has("setpriv")), "sway, Xwayland (and setpriv as root) needed");
});
test.afterEach(async () => {
  await agent?.stop();
  if (sway) await stopProcess(sway, 2000);
  agent = sway = undefined;
  for (const d of dirs.splice(0)) rmSync(d, { recursive: true, force: true });
});

/** A headless sway with Xwayland; the session's environment as sway hands it to what it runs. */
async function startSway(): Promise<Record<string, string>> {
  const dir = mkdtempSync(join(tmpdir(), "vistelo-sway-"));
  dirs.push(dir);
  const envFile = join(dir, "session-env");
  writeFileSync(join(dir, "config"), `xwayland enable\noutput HEADLESS-1 resolution 1920x1080\nexec env > ${envFile}\n`);
  chmodSync(dir, 0o700);
  if (asRoot) for (const f of ["", "config"]) chownSync(join(dir, f), NOBODY, NOBODY);
  const [cmd, args] = asCompositorUser("sway", ["-c", join(dir, "config")]);
  sway = startProcess("sway", cmd, args, {
    env: { XDG_RUNTIME_DIR: dir, HOME: dir, WLR_BACKENDS: "headless", WLR_LIBINPUT_NO_DEVICES: "1", WLR_RENDERER: "pixman", DISPLAY: "", WAYLAND_DISPLAY: "" },
  });
  const end = Date.now() + 20_000;
  while (!existsSync(envFile) || !/^DISPLAY=/m.test(readFileSync(envFile, "utf8"))) {
    if (Date.now() > end || sway.exited) throw new Error(`sway did not start (log: ${sway.logPath})`);
    await sleep(100);
  }
  const session = Object.fromEntries(
    readFileSync(envFile, "utf8").split("\n").filter((l) => l.includes("=")).map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]),
  );
  const xwayland = { DISPLAY: session.DISPLAY, WAYLAND_DISPLAY: join(dir, session.WAYLAND_DISPLAY), XDG_SESSION_TYPE: "wayland" };
  const [xcmd, xargs] = asCompositorUser("xhost", ["+SI:localuser:root"]);
  if (asRoot) execFileSync(xcmd, xargs, { env: { ...process.env, DISPLAY: xwayland.DISPLAY, HOME: dir } });
  return xwayland;
}

const sessions = async (): Promise<unknown[]> => (await (await fetch(`${HTTP_URL}/debug/sessions`)).json()).sessions;

test("on Wayland 지원 받기 says that sharing needs an X11 session, and no session starts", async () => {
  const session = await startSway();
  const runtime = mkdtempSync(join(tmpdir(), "vistelo-wayland-agent-"));
  dirs.push(runtime);
  agent = await launchAgent({ env: { ...session, XDG_RUNTIME_DIR: runtime } });
  const before = (await sessions()).length;
  const shown = Date.now();
  await agent.page.clickButton("지원 받기");
  const v = await agent.until("the refusal", (v) => v.status === WAYLAND_STATUS, 10_000);
  console.log(`e2e: Wayland (sway headless, Xwayland ${session.DISPLAY}): status "${v.status}" ${Date.now() - shown} ms after the press`);
  expect(v.buttons.map((b) => b.text)).toEqual(["지원 받기"]);
  expect(v.code).toBe("--------");
  // Had a socket opened, its hello would have made a session on the server by now.
  await sleep(1_500);
  expect((await sessions()).length).toBe(before);
  expect((await agent.view()).status).toBe(WAYLAND_STATUS);
});
