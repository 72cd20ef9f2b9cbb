import { describe, expect, it } from "vitest";
import { flush, jsonResponse, textResponse } from "./testing/fakes";
import { started } from "./testing/scenario";
import type { ResponseLike } from "./env";
import { checkUpdate, compare, downloadUrl } from "./update";

const BASE = "https://updates.vistelo.test";

describe("compare", () => {
  it.each([
    ["1.2.3", "1.2.10", -1],
    ["1.2.10", "1.2.3", 1],
    ["1.2.3", "1.2.3", 0],
    [" 1.2.3 ", "1.2.3", 0],
    ["1.2.3-beta", "1.2.3", 0],
    ["1.2.3.9", "1.2.3", 0],
    ["2.0.0", "1.99.99", 1],
    ["1.2", "0.0.0", 0],
    ["1.2", "0.0.1", -1],
    ["v1.2.3", "0.0.0", 0],
    ["", "0.0.0", 0],
    ["1.2.x", "0.0.0", 0],
    ["10.0.0", "9.0.0", 1],
    ["1.2.99999999999999999999", "1.2.99999999999999999998", 1],
  ])("compare(%j, %j) = %i", (a, b, expected) => {
    expect(compare(a, b)).toBe(expected);
  });
});

describe("downloadUrl", () => {
  it.each([
    ["/download/agent-1.4.2.dmg", `${BASE}/download/agent-1.4.2.dmg`],
    ["/d/x.dmg?sig=abc", `${BASE}/d/x.dmg?sig=abc`],
    [undefined, BASE],
    ["", BASE],
    [42, BASE],
    ["@other.host/x", BASE],
    ["//evil.test/x", BASE],
    ["https://evil.test/x", BASE],
    [":8443/x", BASE],
    [".evil.test/x", BASE],
    ["download/x.dmg", BASE],
  ])("setup.url %j opens %s", (setup_url, expected) => {
    expect(downloadUrl(BASE, setup_url)).toBe(expected);
  });
});

type Case = {
  name: string;
  current?: string | null;
  respond: () => Promise<ResponseLike>;
  expected: null | { latest: string; blocked: boolean; url?: string };
};

const body = (b: unknown) => () => Promise.resolve(jsonResponse(b));

const CASES: Case[] = [
  { name: "newer by number, not by text", current: "1.2.3", respond: body({ latest: "1.2.10" }), expected: { latest: "1.2.10", blocked: false, url: BASE } },
  { name: "up to date", current: "1.2.3", respond: body({ latest: "1.2.3" }), expected: null },
  { name: "older latest", current: "1.2.3", respond: body({ latest: "1.2.2" }), expected: null },
  { name: "below minSupported though latest is not newer", current: "1.2.3", respond: body({ latest: "1.2.3", minSupported: "1.3.0" }), expected: { latest: "1.2.3", blocked: true } },
  { name: "beta reads as its three numbers", current: "1.2.3-beta", respond: body({ latest: "1.2.3", minSupported: "1.2.3" }), expected: null },
  { name: "two numbers read as 0.0.0 and are blocked", current: "1.2", respond: body({ latest: "1.2.0", minSupported: "0.1.0" }), expected: { latest: "1.2.0", blocked: true } },
  { name: "minSupported null", current: "1.2.3", respond: body({ latest: "1.3.0", minSupported: null }), expected: { latest: "1.3.0", blocked: false } },
  { name: "minSupported absent", current: "1.2.3", respond: body({ latest: "1.2.3" }), expected: null },
  { name: "minSupported malformed", current: "1.2.3", respond: body({ latest: "1.2.3", minSupported: "soon" }), expected: null },
  { name: "minSupported a number", current: "1.2.3", respond: body({ latest: "1.2.3", minSupported: 2 }), expected: null },
  { name: "setup path", current: "1.2.3", respond: body({ latest: "1.4.2", setup: { url: "/download/a.dmg" } }), expected: { latest: "1.4.2", blocked: false, url: `${BASE}/download/a.dmg` } },
  { name: "setup leaving the origin", current: "1.2.3", respond: body({ latest: "1.4.2", setup: { url: "@evil.test/a.dmg" } }), expected: { latest: "1.4.2", blocked: false, url: BASE } },
  { name: "latest empty", current: "1.0.0", respond: body({ latest: "" }), expected: null },
  { name: "latest absent", current: "1.0.0", respond: body({ minSupported: "2.0.0" }), expected: null },
  { name: "body an array", current: "1.0.0", respond: body([{ latest: "9.9.9" }]), expected: null },
  { name: "404", current: "1.0.0", respond: () => Promise.resolve(jsonResponse({ latest: "9.9.9" }, false)), expected: null },
  { name: "500", current: "1.0.0", respond: () => Promise.resolve(jsonResponse({ latest: "9.9.9" }, false)), expected: null },
  { name: "not JSON", current: "1.0.0", respond: () => Promise.resolve(textResponse("<html>")), expected: null },
  { name: "network error", current: "1.0.0", respond: () => Promise.reject(new TypeError("Failed to fetch")), expected: null },
  { name: "version query fails", current: null, respond: body({ latest: "9.9.9" }), expected: null },
];

describe("checkUpdate", () => {
  it.each(CASES)("$name", async ({ current = "1.2.3", respond, expected }) => {
    const requests: Array<[string, unknown]> = [];
    const info = await checkUpdate({
      bridge: { appVersion: () => (current === null ? Promise.reject("x") : Promise.resolve(current)) },
      fetch: (url, init) => {
        requests.push([url, init]);
        return respond();
      },
      base_url: BASE,
      platform: "macos",
    });
    if (expected === null) expect(info).toBeNull();
    else expect(info).toEqual({ current, latest: expected.latest, blocked: expected.blocked, url: expected.url ?? BASE });
    if (current !== null) expect(requests).toEqual([[`${BASE}/api/agent/latest?platform=macos`, { cache: "no-store" }]]);
  });
});

describe("update in the controller", () => {
  const blocked = (h: { respond: unknown }) => {
    (h as { respond: () => Promise<ResponseLike> }).respond = () =>
      Promise.resolve(jsonResponse({ latest: "2.0.0", minSupported: "2.0.0", setup: { url: "/dl/agent.dmg" } }));
  };

  it("asks the configured base for the configured platform", async () => {
    const h = await started((h) => (h.bridge.config = { ...h.bridge.config, platform: "windows" }));
    expect(h.fetches).toEqual([{ url: "http://127.0.0.1:43127/api/agent/latest?platform=windows", init: { cache: "no-store" } }]);
    expect(h.c.update.value).toBeNull();
  });

  it("blocked: replaces the status, refuses 지원 받기, still lets a join ticket start", async () => {
    const h = await started(blocked);
    expect(h.c.update.value).toEqual({
      current: "1.2.3",
      latest: "2.0.0",
      url: "http://127.0.0.1:43127/dl/agent.dmg",
      blocked: true,
    });
    expect(h.c.status.value).toBe("업데이트가 필요합니다. 새 버전을 설치한 뒤 다시 실행해 주세요.");
    h.c.start_session();
    await flush();
    expect([h.c.state.value, h.sockets.length]).toEqual(["idle", 0]);
    h.bridge.on("take_join_ticket", () => "T");
    h.bridge.emit("join-ticket");
    await flush();
    expect([h.c.state.value, h.sockets.length]).toEqual(["waiting", 1]);
  });

  it("새 버전 내려받기 opens the update's address", async () => {
    const h = await started(blocked);
    h.c.download_update();
    expect(h.bridge.openedUrls).toEqual(["http://127.0.0.1:43127/dl/agent.dmg"]);
  });

  it("a newer version that does not block leaves the status and the start button alone", async () => {
    const h = await started((h) => (h.respond = () => Promise.resolve(jsonResponse({ latest: "1.3.0" }))));
    expect(h.c.update.value?.blocked).toBe(false);
    expect(h.c.status.value).toBe("지원 받기를 누르면 접속 코드가 발급됩니다.");
    h.c.start_session();
    await flush();
    expect(h.sockets.length).toBe(1);
  });
});
