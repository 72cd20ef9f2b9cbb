// Builds the harness, serves it on loopback and photographs the windows in Debian's Chromium.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchChromium, serveHarness, UI_DIR } from "../harness/site.mjs";

const outDir = join(UI_DIR, "screenshots-out");

const SHOTS = [
  { name: "idle", path: "/harness/index.html?state=idle&monitors=1" },
  { name: "join_request", path: "/harness/index.html?state=join_request" },
  { name: "live-chat", path: "/harness/index.html?state=live&chat=1&clock=3725" },
  { name: "blocked-update", path: "/harness/index.html?state=idle&update=blocked" },
  // Every banner at once, and an update banner during a chat, are taller than the window: the column scrolls.
  { name: "banners", path: "/harness/index.html?state=waiting&perm=none&translocated=1&input_error=입력 주입 실패: 손쉬운 사용 권한이 없습니다.", mayScroll: true },
  { name: "live-chat-update", path: "/harness/index.html?state=live&chat=1&empty=1&update=new", mayScroll: true },
  { name: "toast", path: "/toast.html?text=" + encodeURIComponent("안녕하세요! 화면 오른쪽 위의 설정 아이콘을 눌러 주시겠어요? 그다음 '프린터 및 스캐너'를 선택해 주세요. 아주 긴 메시지는 세 줄에서 잘립니다."), size: [360, 128] },
  { name: "overlay", path: "/overlay.html", size: [800, 600] },
  // The shipped main page without the shell: an error on screen and one console line, no session.
  { name: "no-shell", path: "/index.html", consoleErrors: 1 },
];

mkdirSync(outDir, { recursive: true });
const site = await serveHarness();
const base = site.base;
const browser = await launchChromium();
let problems = 0;
try {
  for (const shot of SHOTS) {
    const [width, height] = shot.size ?? [420, 640];
    const page = await browser.newPage({ viewport: { width, height } });
    const errors = [];
    const consoleErrors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("console", (m) => {
      // The browser's own favicon request on pages without an icon link is no fault of the page.
      if (m.type() === "error" && !m.location().url.endsWith("/favicon.ico")) consoleErrors.push(m.text());
    });
    await page.goto(base + shot.path);
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(150);
    const fit = await page.evaluate(() => ({
      w: document.documentElement.scrollWidth,
      h: Math.max(document.documentElement.scrollHeight, document.querySelector(".column")?.scrollHeight ?? 0),
      wide: [...document.querySelectorAll("body *")]
        .filter((el) => el.getBoundingClientRect().right > window.innerWidth + 0.5)
        .map((el) => el.className || el.tagName),
    }));
    const file = join(outDir, `${shot.name}.png`);
    await page.screenshot({ path: file });
    const notes = [];
    if (fit.w > width) notes.push(`scrolls sideways (${fit.w}px)`);
    const info = fit.h > height && shot.mayScroll ? `  (scrolls: ${fit.h}px tall)` : "";
    if (fit.h > height && !shot.mayScroll) notes.push(`taller than the window (${fit.h}px)`);
    if (fit.wide.length) notes.push(`past the right edge: ${fit.wide.slice(0, 5).join(", ")}`);
    if (errors.length) notes.push(`page errors: ${errors.join("; ")}`);
    if (consoleErrors.length !== (shot.consoleErrors ?? 0))
      notes.push(`${consoleErrors.length} console errors: ${consoleErrors.join("; ")}`);
    problems += notes.length;
    console.log(`${shot.name}: ${file}${info}${notes.length ? "  !! " + notes.join("; ") : ""}`);
    await page.close();
  }
} finally {
  await browser.close();
  await site.close();
}
if (problems) process.exitCode = 1;
