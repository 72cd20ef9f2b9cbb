import { describe, expect, it } from "vitest";
import { bodyOf, FakeClock, flush, jsonResponse, textResponse } from "./testing/fakes";
import { started } from "./testing/scenario";
import type { ResponseLike } from "./env";
import { checkUpdate, compare, downloadUrl, UPDATE_BODY_LIMIT, UPDATE_TIMEOUT_MS, type UpdateDeps } from "./update";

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
  // What the banner would show, or what decides blocking, must be a plain version of at most 32 characters.
  { name: "minSupported malformed makes the answer bad", current: "1.2.3", respond: body({ latest: "1.3.0", minSupported: "soon" }), expected: null },
  { name: "minSupported of 33 characters", current: "1.2.3", respond: body({ latest: "1.3.0", minSupported: "9.9.9-" + "a".repeat(27) }), expected: null },
  { name: "latest of 32 characters", current: "1.2.3", respond: body({ latest: "1.3.0-" + "a".repeat(26) }), expected: { latest: "1.3.0-" + "a".repeat(26), blocked: false } },
  { name: "latest of 33 characters", current: "1.2.3", respond: body({ latest: "1.3.0-" + "a".repeat(27) }), expected: null },
  { name: "latest with a bidirectional override", current: "1.2.3", respond: body({ latest: "1.3.0\u202e" }), expected: null },
  { name: "latest with a zero-width space", current: "1.2.3", respond: body({ latest: "1.3\u200b.0" }), expected: null },
  { name: "latest in Arabic-Indic digits", current: "1.2.3", respond: body({ latest: "\u0661.\u0663.\u0660" }), expected: null },
  { name: "latest with a line break", current: "1.2.3", respond: body({ latest: "1.3.0\n" }), expected: null },
  { name: "latest a number", current: "1.2.3", respond: body({ latest: 2 }), expected: null },
  { name: "latest with two numbers", current: "1.2.3", respond: body({ latest: "2.0" }), expected: null },
  { name: "latest 1.3.0+build.5", current: "1.2.3", respond: body({ latest: "1.3.0+build.5" }), expected: { latest: "1.3.0+build.5", blocked: false } },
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
        requests.push([url, { cache: init.cache }]);
        return respond();
      },
      setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
      clearTimeout: (t) => globalThis.clearTimeout(t as number),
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
    expect(h.fetches).toEqual([
      { url: "http://127.0.0.1:43127/api/agent/latest?platform=windows", init: expect.objectContaining({ cache: "no-store" }) },
    ]);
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

describe("what the endpoint may make the window read", () => {
  /** A check on a manual clock; `respond` gets the request's abort signal. */
  function check(respond: (signal: AbortSignal) => Promise<ResponseLike>) {
    const clock = new FakeClock();
    let settled = false;
    const deps: UpdateDeps = {
      bridge: { appVersion: () => Promise.resolve("1.2.3") },
      fetch: (_, init) => respond(init.signal),
      setTimeout: clock.setTimeout,
      clearTimeout: clock.clearTimeout,
      base_url: BASE,
      platform: "macos",
    };
    const result = checkUpdate(deps).finally(() => {
      settled = true;
    });
    return { clock, result, settled: () => settled };
  }

  /** A stream that yields `chunk` for as long as it is read, counting the reads. */
  function endless(chunk: string) {
    const stats = { pulls: 0, cancelled: false };
    const bytes = new TextEncoder().encode(chunk);
    const body = new ReadableStream<Uint8Array>({
      pull(c) {
        stats.pulls++;
        c.enqueue(bytes);
      },
      cancel() {
        stats.cancelled = true;
      },
    });
    return { stats, body };
  }

  const padded = (size: number) => {
    const json = JSON.stringify({ latest: "1.3.0" });
    return json + " ".repeat(size - json.length);
  };

  it.each([
    ["exactly 64 KiB", UPDATE_BODY_LIMIT, "1.3.0"],
    ["one byte more", UPDATE_BODY_LIMIT + 1, null],
  ])("a body of %s: %s", async (_, size, latest) => {
    const text = padded(size);
    // In chunks of 1000 bytes, as a network would deliver it.
    const chunks = Array.from({ length: Math.ceil(size / 1000) }, (_, i) => text.slice(i * 1000, (i + 1) * 1000));
    const { result } = check(() => Promise.resolve({ ok: true, body: bodyOf(chunks) }));
    expect((await result)?.latest ?? null).toBe(latest);
  });

  it("an endless body is read no further than the bound, then cancelled", async () => {
    const { stats, body } = endless("x".repeat(4096));
    const { result } = check(() => Promise.resolve({ ok: true, body }));
    expect(await result).toBeNull();
    expect(stats.cancelled).toBe(true);
    // 64 KiB is 16 chunks; the stream may have pulled a few ahead of the reader.
    expect(stats.pulls).toBeLessThan(16 + 4);
  });

  const neverAnswers = (signal: AbortSignal) =>
    new Promise<ResponseLike>((_, reject) => signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));

  it("a server that never answers is given up after 10 s, not before, and the request is aborted", async () => {
    let signal: AbortSignal | null = null;
    const { clock, result, settled } = check((s) => {
      signal = s;
      return neverAnswers(s);
    });
    await clock.advance(UPDATE_TIMEOUT_MS - 1);
    expect([settled(), signal!.aborted]).toEqual([false, false]);
    await clock.advance(1);
    expect(await result).toBeNull();
    expect(signal!.aborted).toBe(true);
  });

  it("a body that trickles in is cut off by the same 10 s", async () => {
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(new TextEncoder().encode('{"latest": "1.3.0"'));
      },
    });
    let signal: AbortSignal | null = null;
    const { clock, result, settled } = check((s) => {
      signal = s;
      // The network layer errors the body when the request is aborted.
      const reader = body.getReader();
      s.addEventListener("abort", () => reader.cancel().catch(() => {}));
      return Promise.resolve({
        ok: true,
        body: {
          getReader: () => ({
            read: () =>
              Promise.race([
                reader.read(),
                new Promise<never>((_, reject) => s.addEventListener("abort", () => reject(new Error("aborted")))),
              ]) as Promise<{ done: boolean; value?: Uint8Array }>,
            cancel: () => reader.cancel(),
          }),
        },
      });
    });
    await clock.advance(UPDATE_TIMEOUT_MS - 1);
    expect(settled()).toBe(false);
    await clock.advance(1);
    expect(await result).toBeNull();
    expect(signal!.aborted).toBe(true);
  });

  it("an answer in time clears its timer", async () => {
    const { clock, result } = check(() => Promise.resolve(jsonResponse({ latest: "1.3.0" })));
    expect((await result)?.latest).toBe("1.3.0");
    expect(clock.pending).toBe(0);
  });
});
