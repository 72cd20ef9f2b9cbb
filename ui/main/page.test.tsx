import { afterEach, describe, expect, it, vi } from "vitest";
import { NO_SHELL_LABEL, NO_SHELL_LINES } from "./NoShellWindow";

/** A window with everything the session takes from it, recording what it was asked for. */
function pageWindow(seen: string[], search = "") {
  return {
    location: { search },
    WebSocket: class {
      constructor(url: string) {
        seen.push(`socket ${url}`);
      }
    },
    RTCPeerConnection: class {},
    fetch: (url: string) => {
      seen.push(`fetch ${url}`);
      return Promise.resolve(new Response("{}", { status: 404 }));
    },
    setTimeout: () => 0,
    clearTimeout: () => {},
    setInterval: () => 0,
    clearInterval: () => {},
  } as unknown as Window & typeof globalThis;
}

async function startPage(withFake: boolean, search = "") {
  vi.resetModules();
  const log = vi.spyOn(console, "error").mockImplementation(() => {});
  const fake = withFake ? (await import("../shared/fake")).installFakeBridge() : null;
  const { startMainPage } = await import("./page");
  const root = document.createElement("div");
  document.body.replaceChildren(root);
  const seen: string[] = [];
  const dispose = startMainPage(root, pageWindow(seen, search));
  await new Promise((r) => setTimeout(r, 0));
  return { root, log, fake, seen, dispose };
}

afterEach(() => vi.restoreAllMocks());

describe("main page start", () => {
  it("without the shell shows the error and runs no session", async () => {
    const { root, log, seen, dispose } = await startPage(false);
    expect(root.querySelector(".banner.blocked .section-label")!.textContent).toBe(NO_SHELL_LABEL);
    expect([...root.querySelectorAll(".banner-line")].map((p) => p.textContent)).toEqual(NO_SHELL_LINES);
    expect(root.querySelector(".actions")).toBeNull();
    expect(root.querySelector(".code-panel")).toBeNull();
    expect(seen).toEqual([]);
    expect(log).toHaveBeenCalledTimes(1);
    dispose();
  });

  it("with a bridge runs the session window over it", async () => {
    const { root, log, fake, dispose } = await startPage(true);
    expect(root.querySelector(".code-panel")).not.toBeNull();
    expect([...root.querySelectorAll(".actions button")].map((b) => b.textContent)).toEqual(["지원 받기"]);
    expect(fake!.calls.map((c) => c.name)).toContain("get_monitors");
    expect(log).not.toHaveBeenCalled();
    dispose();
  });

  it.each([
    ["", false],
    ["?restarted=1", true],
    ["?x=2&restarted=1", true],
    ["?restarted=0", false],
    ["?restarted", false],
  ])("a load marked %j says the window was restarted: %s", async (search, restarted) => {
    const { root, dispose } = await startPage(true, search);
    const { RESTARTED_STATUS } = await import("./window-restarted");
    const { TEXT } = await import("./session/texts");
    expect(root.querySelector(".status")!.textContent).toBe(restarted ? RESTARTED_STATUS : TEXT.initial);
    expect([...root.querySelectorAll(".actions button")].map((b) => b.textContent)).toEqual(["지원 받기"]);
    expect(root.querySelector(".code")!.textContent).toBe("--------");
    dispose();
  });
});
