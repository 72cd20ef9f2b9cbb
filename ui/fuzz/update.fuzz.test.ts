// The update endpoint's answer and the shell's configuration text, in any shape: the update check
// never throws, never sends the customer off the update server's origin, and blocks only by the rule;
// the configuration always yields usable settings.
import fc from "fast-check";
import { describe } from "vitest";
import { DEFAULT_CONFIG, parseConfig } from "../shared/config";
import { bodyOf } from "../main/session/testing/fakes";
import { checkUpdate, compare, isVersion } from "../main/session/update";
import { fuzzIt, hostileText } from "./fuzz";

const version = fc.oneof(
  fc.tuple(fc.nat(30), fc.nat(30), fc.nat(30)).map((v) => v.join(".")),
  fc.constantFrom("1.2.3", "1.2.10", " 1.2.3-beta", "1.2", "01.002.0003", "99999999999999999999.0.0", "", "v1.2.3"),
  fc.string(),
);
const setupUrl = fc.oneof(
  fc.constantFrom("/download/agent.pkg", "//evil.example/x", "https://evil.example/x", "@evil.example/x", ".evil.example", "/../x", "\\\\evil.example", "?a=1", "#x", ":8080/x", "%2F%2Fevil"),
  hostileText(30),
  fc.anything(),
);
const body = fc.oneof(
  fc.record(
    { latest: fc.oneof(version, fc.anything()), minSupported: fc.oneof(version, fc.constant(null), fc.anything()), setup: fc.oneof(fc.record({ url: setupUrl }), fc.anything()) },
    { requiredKeys: [] },
  ),
  fc.anything(),
);
const base = fc.constantFrom("https://update.example.test", "http://127.0.0.1:43127", "https://update.example.test/");

describe("update answer", () => {
  fuzzIt(
    "is read without throwing and never leaves the update origin",
    "update",
    () =>
      fc.asyncProperty(version, body, base, fc.boolean(), async (current, json, base_url, ok) => {
        let text = "";
        try {
          text = JSON.stringify(json) ?? "";
        } catch {
          // not representable as JSON: an empty body
        }
        const info = await checkUpdate({
          bridge: { appVersion: () => Promise.resolve(current) },
          fetch: () => Promise.resolve({ ok, body: bodyOf([text]) }),
          setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
          clearTimeout: (t) => globalThis.clearTimeout(t as number),
          base_url,
          platform: "macos",
        });
        if (info === null) return;
        const answer = JSON.parse(text) as { latest: string; minSupported?: unknown };
        if (!isVersion(info.latest) || info.latest.length > 32) throw new Error(`latest ${info.latest} shown`);
        if (answer.minSupported !== undefined && answer.minSupported !== null && !isVersion(answer.minSupported))
          throw new Error("a malformed minSupported taken");
        if (!ok) throw new Error("an update from a failed answer");
        if (new URL(info.url).origin !== new URL(base_url).origin) throw new Error(`download from ${info.url}`);
        const mustBlock = typeof answer.minSupported === "string" && compare(current, answer.minSupported) < 0;
        if (info.blocked !== mustBlock) throw new Error("blocked against the rule");
        if (!info.blocked && compare(current, answer.latest) >= 0) throw new Error("a banner while up to date");
        if (info.latest !== answer.latest || info.current !== current) throw new Error("versions changed");
      }),
    [["1.2.3", { latest: "1.2.10", setup: { url: "//evil.example/x" } }, "https://update.example.test", true]],
  );

  fuzzIt(
    "compares versions as an order",
    "version-order",
    () =>
      fc.property(version, version, version, (a, b, c) => {
        if (compare(a, a) !== 0) throw new Error("not reflexive");
        if (compare(a, b) !== -compare(b, a)) throw new Error("not antisymmetric");
        if (compare(a, b) <= 0 && compare(b, c) <= 0 && compare(a, c) > 0) throw new Error("not transitive");
      }),
  );
});

describe("configuration", () => {
  const member = fc.oneof(fc.string(), fc.constantFrom("", "macos", "windows", "MacOS", null), fc.anything());
  const text = fc.oneof(
    fc.record({ signalingUrl: member, updateBaseUrl: member, platform: member, __proto__: fc.anything() }, { requiredKeys: [] }).map((o) =>
      JSON.stringify(o),
    ),
    fc.constantFrom('{"__proto__":{"platform":"linux"}}', '{"platform":"macos","platform":"linux"}', "null", "[]", ""),
    fc.string(),
    fc.constant(undefined),
    fc.constant(null),
  );
  fuzzIt("always yields usable settings", "config", () =>
    fc.property(text, (t) => {
      const cfg = parseConfig(t as string | null | undefined);
      if (cfg === DEFAULT_CONFIG || DEFAULT_CONFIG.platform !== "windows") throw new Error("the defaults were handed out");
      if (cfg.platform !== "macos" && cfg.platform !== "windows") throw new Error(`platform ${String(cfg.platform)}`);
      for (const url of [cfg.signalingUrl, cfg.updateBaseUrl])
        if (typeof url !== "string" || url.length === 0) throw new Error("an empty setting");
      if (Object.getPrototypeOf(cfg) !== Object.prototype) throw new Error("prototype replaced");
    }),
  );
});
