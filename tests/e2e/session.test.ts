// One support session from the code to "즉시 종료", with the second of two monitors shared.
import { expect, test, type Page } from "@playwright/test";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { digits, launchAgent, moveMainWindowToPrimary, TEXT, TITLE_MAIN_CHAT, TITLE_OVERLAY, TITLE_TOAST, type Agent } from "../../rig/agent.ts";
import { skipWithoutParts } from "./parts.ts";
import { devGet, grabScreen, pickMonitor, LEFT, LOG_DIR, pixelAt, pointer, ppm, psnr, RIGHT, startCanvas, startTypeSink, windowsNamed, x } from "../../rig/env.mjs";
import { canvasBox, canvasRgb, openViewer, penStroke, snapshot, untilViewer } from "../../rig/viewer.ts";

const ORG = "Vistelo 지원팀";
const NAME = "김지원";

test.describe.configure({ mode: "serial" });

/** The mapped window of that title, or null. */
const shown = (title: string) => windowsNamed(title).find((w) => w.mapState === "IsViewable") ?? null;

test.describe("a whole session on the second monitor", () => {
  let agent: Agent;
  let viewer: Page;
  let canvas: Awaited<ReturnType<typeof startCanvas>>;
  let sink: Awaited<ReturnType<typeof startTypeSink>>;
  let code = "";
  let toastAt: { x: number; y: number } | null = null;
  const sinkLog = join(LOG_DIR, "typed.txt");
  // The sink sits in the shared monitor's lower right, away from its centre and from the pen stroke.
  const sinkRect = { x: RIGHT.x + 1400, y: RIGHT.y + 800, width: 440, height: 200 };

  test.beforeAll(async () => {
    skipWithoutParts();
    canvas = await startCanvas(RIGHT, "e2e-right-screen");
    await canvas.pattern(1);
    rmSync(sinkLog, { force: true });
    sink = await startTypeSink(sinkRect, sinkLog);
    agent = await launchAgent();
    moveMainWindowToPrimary(agent);
  });

  test.afterAll(async () => {
    await agent?.screenshot("session-agent-last");
    await viewer?.screenshot({ path: join(LOG_DIR, "session-viewer-last.png") }).catch(() => undefined);
    await viewer?.close().catch(() => undefined);
    await agent?.stop();
    await canvas?.stop();
    await sink?.stop();
  });

  test("지원 받기 shows an eight-digit code", async () => {
    const v0 = await agent.view();
    expect(v0.code).toBe("--------");
    expect(v0.status).toBe(TEXT.idle);
    await agent.page.clickButton("지원 받기");
    const v = await agent.until("a code", (v) => /^\d{4} \d{4}$/.test(v.code ?? ""));
    expect(v.status).toBe(TEXT.waiting);
    expect(v.buttons.map((b) => b.text)).toEqual(["즉시 종료"]);
    code = digits(v.code);
    const { sessions } = await devGet("/debug/sessions");
    expect(sessions.map((s: { code: string }) => s.code)).toContain(code);
  });

  test("the viewer joins and the agent names the requester", async ({ browser }) => {
    viewer = await openViewer(browser, { code, name: NAME, org: ORG, record: 8 });
    const v = await agent.until("the join request", (v) => v.buttons.some((b) => b.text === "접속 승인"));
    expect(v.status).toBe(TEXT.request(ORG, NAME));
    expect(v.buttons.map((b) => b.text)).toEqual(["접속 승인", "거절", "즉시 종료"]);
    await untilViewer(viewer, "pending", (s) => s.state === "pending");
  });

  test("the second monitor is chosen, then 접속 승인", async () => {
    const before = await agent.view();
    expect(before.picker?.options).toEqual([expect.stringMatching(/^화면 1 · 1440×900 · 주 모니터/), expect.stringMatching(/^화면 2 · 1920×1080/)]);
    expect(before.picker?.disabled).toBe(false);
    const value = await pickMonitor(agent.page, "화면 2 · 1920×1080");
    expect((await agent.view()).picker?.value).toBe(value);
    await agent.page.clickButton("접속 승인");
    const live = await agent.until("live", (v) => v.buttons.map((b) => b.text).join() === "즉시 종료" && v.picker?.disabled === true);
    expect(await agent.page.eval(`document.body.textContent.includes(${JSON.stringify(TEXT.liveBanner)})`)).toBe(true);
    expect(live.code).toBe(`${code.slice(0, 4)} ${code.slice(4)}`);
    await untilViewer(viewer, "live with four open channels", (s) => s.state === "live" && ["input", "chat", "tools", "frames"].every((c) => s.channels[c] === "open"), 45_000);
  });

  test("the first frame is a key frame of the monitor and matches its pixels", async () => {
    const s = await untilViewer(viewer, "the first frame", (s) => s.firstMessage !== null && s.lastFrameSize !== null, 30_000);
    expect(s.firstMessage).toMatchObject({ key: true, width: 1920, height: 1080 });
    expect(s.lastFrameSize).toEqual({ width: 1920, height: 1080 });
    // Let the key frame's messages arrive, then compare the painted canvas with the X server's pixels.
    await untilViewer(viewer, "a quiet stream", (s) => s.counts.keyMessages > 0, 10_000);
    let best = 0;
    for (let i = 0; i < 10 && best < 30; i++) {
      await viewer.waitForTimeout(i === 0 ? 500 : 1000);
      const [painted, screen] = [await canvasRgb(viewer), await grabScreen(RIGHT)];
      best = Math.max(best, psnr(painted, screen));
      if (best < 30 && i === 9) {
        writeFileSync(join(LOG_DIR, "psnr-viewer.ppm"), ppm(painted));
        writeFileSync(join(LOG_DIR, "psnr-screen.ppm"), ppm(screen));
      }
    }
    test.info().annotations.push({ type: "psnr", description: `${best.toFixed(1)} dB` });
    console.log(`e2e: viewer vs screen PSNR ${best.toFixed(1)} dB`);
    expect(best).toBeGreaterThanOrEqual(30);
    expect(s.errors.decode).toBe(0);
  });

  test("a change drawn on the monitor arrives as a delta frame", async () => {
    const before = (await snapshot(viewer)).counts.deltaMessages;
    await canvas.fill(256, 256, 128, 128, "00ff00");
    await untilViewer(viewer, "a delta frame", (s) => s.counts.deltaMessages > before, 15_000);
    await expect.poll(async () => {
      const [r, g, b] = pixelAt(await canvasRgb(viewer), 320, 320);
      return r < 40 && g > 215 && b < 40 ? "green" : `rgb(${r},${g},${b})`;
    }, { timeout: 10_000 }).toBe("green");
    const log = await viewer.evaluate(() => (window as any).__viewer.paintLog as { key: boolean; tiles: number[][] }[]);
    const covering = log.filter((r) => !r.key && r.tiles.some(([x, y, w, h]) => x <= 320 && 320 < x + w && y <= 320 && 320 < y + h));
    expect(covering.length).toBeGreaterThan(0);
  });

  test("a click at the canvas centre lands at the monitor's centre", async () => {
    const box = await canvasBox(viewer);
    await viewer.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    const cx = RIGHT.x + RIGHT.width / 2, cy = RIGHT.y + RIGHT.height / 2;
    await expect.poll(() => canvas.buttons().length, { timeout: 10_000 }).toBeGreaterThan(0);
    const [button, bx, by] = canvas.buttons().at(-1)!;
    expect(button).toBe(1);
    expect(Math.abs(bx - cx)).toBeLessThanOrEqual(1);
    expect(Math.abs(by - cy)).toBeLessThanOrEqual(1);
    const p = pointer();
    expect(Math.abs(p.x - cx)).toBeLessThanOrEqual(1);
    expect(Math.abs(p.y - cy)).toBeLessThanOrEqual(1);
  });

  test("typed 안녕 hello arrives in an X window", async () => {
    sink.focus();
    // The click above gave the viewer's key sink the focus; typing goes there as a person types.
    await viewer.keyboard.type("안녕 hello", { delay: 40 });
    await expect.poll(() => sink.text(), { timeout: 15_000 }).toBe("안녕 hello");
  });

  test("a pen stroke shows in the overlay above the monitor", async () => {
    await viewer.click("#tool-pen");
    await viewer.fill("#pen-color", "#ff3b30");
    await viewer.selectOption("#pen-width", "16");
    await penStroke(viewer, { y: 0.3, from: 0.3, to: 0.7, steps: 12 });
    await expect.poll(() => shown(TITLE_OVERLAY), { timeout: 15_000 })
      .toMatchObject({ x: RIGHT.x, y: RIGHT.y, width: RIGHT.width, height: RIGHT.height });
    const sx = Math.round(RIGHT.x + RIGHT.width * 0.5), sy = Math.round(RIGHT.y + RIGHT.height * 0.3);
    await expect.poll(async () => {
      const [r, g, b] = pixelAt(await grabScreen({ x: sx - 2, y: sy - 2, width: 5, height: 5 }), 2, 2);
      return r > 220 && g < 100 && b < 100 ? "pen" : `rgb(${r},${g},${b})`;
    }, { timeout: 15_000 }).toBe("pen");
  });

  test("chat goes both ways", async () => {
    await viewer.fill("#chat-input", "화면 잘 보입니다");
    await viewer.click("#chat-send");
    await agent.until("the supporter's chat", (v) => v.chat.some((m) => !m.mine && m.text === "화면 잘 보입니다"));
    // The customer answers: click into the chat input, type, press Enter; then once more with 전송.
    const input = await agent.page.rectOf(".chat-input");
    expect(input).not.toBeNull();
    await agent.page.clickAt(input!.x + input!.width / 2, input!.y + input!.height / 2);
    await agent.page.insertText("네, 감사합니다");
    await agent.page.pressEnter();
    await agent.page.insertText("두 번째");
    await agent.page.clickButton("전송");
    await untilViewer(viewer, "the customer's chat", (s) => s.chatLog.filter((m) => !m.mine).length >= 2);
    expect((await snapshot(viewer)).chatLog.filter((m) => !m.mine).map((m) => m.text)).toEqual(["네, 감사합니다", "두 번째"]);
    const v = await agent.view();
    expect(v.chat.filter((m) => m.mine).map((m) => m.text)).toEqual(["네, 감사합니다", "두 번째"]);
  });

  test("with the agent unfocused, a chat shows the toast at its place", async () => {
    const main = agent.mainWindow();
    expect(main).not.toBeNull();
    // Focus the agent first (which hides any toast), then another window, as a person would.
    x("xdotool", ["windowfocus", String(main!.id)]);
    await expect.poll(() => shown(TITLE_TOAST) !== null, { timeout: 10_000 }).toBe(false);
    sink.focus();
    await viewer.waitForTimeout(500);
    await viewer.fill("#chat-input", "잠깐 자리 비우셨나요?");
    await viewer.click("#chat-send");
    await expect.poll(() => shown(TITLE_TOAST), { timeout: 15_000 }).not.toBeNull();
    const toast = shown(TITLE_TOAST)!;
    console.log(`e2e: toast at ${toast.x},${toast.y} ${toast.width}x${toast.height}`);
    toastAt = { x: toast.x, y: toast.y };
    expect({ width: toast.width, height: toast.height }).toEqual({ width: 360, height: 128 });
    expect(windowsNamed(TITLE_MAIN_CHAT).length).toBeGreaterThan(0);
  });

  test("즉시 종료 closes the channels, stops the stream and hides the overlay", async () => {
    await agent.page.clickButton("즉시 종료");
    const v = await agent.until("ended", (v) => v.code === "--------" && v.status === TEXT.ended);
    expect(v.buttons.map((b) => b.text)).toEqual(["지원 받기"]);
    await untilViewer(viewer, "closed channels", (s) => Object.values(s.channels).every((c) => c === "closed"), 20_000);
    await expect.poll(() => shown(TITLE_OVERLAY) !== null, { timeout: 10_000 }).toBe(false);
    await expect.poll(() => shown(TITLE_TOAST) !== null, { timeout: 10_000 }).toBe(false);
    const count = (await snapshot(viewer)).messages;
    await canvas.fill(600, 600, 256, 256, "ff00ff");
    await viewer.waitForTimeout(1500);
    expect((await snapshot(viewer)).messages).toBe(count);
  });

  // Last, so that a misplaced toast does not hold up the steps after it.
  test("the toast sat at the bottom right of the primary monitor", () => {
    expect(toastAt, "the toast was shown").not.toBeNull();
    // 16 points from the right and 48 from the bottom edge of the main display, which here is the
    // primary monitor at (0, 200), not at the origin.
    expect(toastAt).toEqual({ x: LEFT.x + LEFT.width - 376, y: LEFT.y + LEFT.height - 176 });
  });
});
