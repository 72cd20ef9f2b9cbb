import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { DESKTOP_GRANT_REFUSALS, formatClock, formatCode, inputFailureCause, monitorOptionText, spokenCode } from "./format";

describe("session clock", () => {
  it.each([
    [0, "00:00"],
    [999, "00:00"],
    [-5000, "00:00"],
    [NaN, "00:00"],
    [61_000, "01:01"],
    [(59 * 60 + 59) * 1000, "59:59"],
    [(59 * 60 + 59) * 1000 + 999, "59:59"],
    [3600 * 1000, "1:00:00"],
    [(3600 + 5 * 60 + 9) * 1000, "1:05:09"],
    [(12 * 3600 + 34 * 60 + 56) * 1000, "12:34:56"],
  ])("%s ms reads %s", (ms, text) => {
    expect(formatClock(ms)).toBe(text);
  });
});

describe("access code", () => {
  it.each([
    ["12345678", "1234 5678"],
    ["--------", "--------"],
    ["", ""],
    ["1234567", "1234567"],
    ["ab12345678cd", "ab1234 5678cd"],
    ["code 87654321!", "code 8765 4321!"],
    ["12-34567890", "12-3456 7890"],
    ["12345678 87654321", "1234 5678 87654321"],
    ["1234567890", "1234 567890"],
    ["1234 5678", "1234 5678"],
    ["١٢٣٤٥٦٧٨", "١٢٣٤٥٦٧٨"],
  ])("%j is shown as %j", (code, shown) => {
    expect(formatCode(code)).toBe(shown);
  });
});

describe("access code as read aloud", () => {
  it.each([
    ["48213907", "4 8 2 1 3 9 0 7"],
    ["--------", "없음"],
    ["", "없음"],
    ["code 87654321!", "8 7 6 5 4 3 2 1"],
    ["1234567", "1234567"],
  ])("%j reads %j", (code, spoken) => {
    expect(spokenCode(code)).toBe(spoken);
  });
});

describe("monitor option text", () => {
  const m = { id: 0, left: 0, top: 0, width: 1920, height: 1080, is_primary: true, name: "기본 모니터" };
  it.each([
    [m, 1, "화면 1 · 1920×1080 · 주 모니터 · 기본 모니터"],
    [{ ...m, is_primary: false, name: "" }, 2, "화면 2 · 1920×1080"],
    [{ ...m, is_primary: false, width: 2560, height: 1440, name: "DELL" }, 3, "화면 3 · 2560×1440 · DELL"],
    [{ ...m, name: "" }, 1, "화면 1 · 1920×1080 · 주 모니터"],
  ])("%#", (monitor, n, text) => {
    expect(monitorOptionText(monitor, n)).toBe(text);
  });
});

describe("the Wayland adapter's refusals", () => {
  // The native texts, as the adapter's header spells them (string literals joined).
  const header = readFileSync(resolve(import.meta.dirname, "../../src/platform/wayland/wayland_services.h"), "utf8");
  const native = (name: string) => {
    const m = header.match(new RegExp(`${name}\\[\\] =([^;]*);`));
    return m ? [...m[1].matchAll(/"([^"]*)"/g)].map((p) => p[1]).join("") : null;
  };
  it("are the page's, word for word, and name the desktop's grant as their cause", () => {
    expect(DESKTOP_GRANT_REFUSALS).toEqual([native("kNoKeyboardText"), native("kNoPointerText")]);
    for (const text of DESKTOP_GRANT_REFUSALS) expect(inputFailureCause(text)).toBe("desktop_grant");
  });
});
