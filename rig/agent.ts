// The customer's side: the real agent, its main window read and pressed through the web view's
// debugging port, its X windows found by their titles.
import { join } from "node:path";
import type { CdpPage } from "./cdp.mjs";
import { LEFT, LOG_DIR, mainView, startAgent, TITLE_MAIN, windowsNamed, x } from "./env.mjs";

export { TITLE_MAIN };
export const TITLE_MAIN_CHAT = "Vistelo — 새 채팅";
export const TITLE_OVERLAY = "Vistelo 표시";
export const TITLE_TOAST = "Vistelo 채팅";

export const TEXT = {
  idle: "지원 받기를 누르면 접속 코드가 발급됩니다.",
  waiting: "접속 코드를 지원자에게 알려주세요. 연결을 기다리는 중…",
  request: (org: string, name: string) => `${org} ${name} 님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요.`,
  rejected: "접속을 거절했습니다. 다시 대기 중입니다.",
  ended: "지원을 종료했습니다.",
  lost: "서버와 연결이 끊어져 접속 코드가 폐기되었습니다. 지원 받기를 다시 선택해 새 코드를 받아 주세요.",
  live: "원격 지원이 진행 중입니다. 언제든지 즉시 종료할 수 있습니다.",
  updateNeeded: "업데이트가 필요합니다. 새 버전을 설치한 뒤 다시 실행해 주세요.",
  liveBanner: "원격 제어 진행 중 · 화면이 공유되고 있습니다",
};

export type Agent = Awaited<ReturnType<typeof launchAgent>>;

export async function launchAgent(opts: { args?: string[]; env?: Record<string, string>; name?: string } = {}) {
  const a = await startAgent({ args: opts.args, env: opts.env, name: opts.name });
  const page: CdpPage = a.page;
  return {
    ...a,
    page,
    view: () => mainView(page),
    /** Waits until the main window's view satisfies fn; reports the last view on failure. */
    async until(what: string, fn: (v: Awaited<ReturnType<typeof mainView>>) => boolean, timeout = 30_000) {
      const end = Date.now() + timeout;
      let v = await mainView(page);
      while (!fn(v)) {
        if (Date.now() > end) throw new Error(`agent: timed out waiting for ${what}; view ${JSON.stringify(v)}`);
        await new Promise((r) => setTimeout(r, 100));
        v = await mainView(page);
      }
      return v;
    },
    /** The top-level X window of the main window. */
    mainWindow() {
      const w = [...windowsNamed(TITLE_MAIN), ...windowsNamed(TITLE_MAIN_CHAT)].filter((w) => w.width > 100);
      return w[0] ?? null;
    },
    async screenshot(name: string) {
      await page.screenshot(join(LOG_DIR, `${name}.png`)).catch(() => undefined);
    },
  };
}

/** Puts the main window on the primary monitor, out of the shared one, as a customer would. */
export function moveMainWindowToPrimary(agent: Agent): void {
  const w = agent.mainWindow();
  if (!w) return;
  if (w.x >= LEFT.x && w.x + w.width <= LEFT.x + LEFT.width && w.y >= LEFT.y) return;
  x("xdotool", ["windowmove", String(w.id), String(LEFT.x + 40), String(LEFT.y + 40)]);
}

export const digits = (code: string | null) => (code ?? "").replace(/\s/g, "");
