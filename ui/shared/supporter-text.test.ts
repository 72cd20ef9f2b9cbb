import { describe, expect, it } from "vitest";
import { cleanSupporterText, cutUnits, shownText, SUPPORTER_TEXT_LIMIT } from "./supporter-text";

describe("a supporter's own text", () => {
  it.each([
    ["the reproduction", "\u202e원격\u202c지원 \u2067김\u2069\u200f철수\u202d", "원격지원 김철수"],
    ["embeddings and overrides", "a\u202ab\u202bc\u202cd\u202de\u202ef", "abcdef"],
    ["isolates", "\u2066a\u2067b\u2068c\u2069", "abc"],
    ["marks, the Arabic letter mark and zero widths", "\u200ea\u200fb\u061cc\u200bd\u200de\ufefff", "abcdef"],
    ["tag characters", "Vistelo\u{e0041}\u{e007f}", "Vistelo"],
    ["line and paragraph breaks", "김\n지원\u2028팀\u2029장\r", "김 지원 팀 장"],
    ["what is left, trimmed", " \u202e 김지원 \u200f ", "김지원"],
    ["letters of right-to-left scripts", "שלום سلام", "שלום سلام"],
    ["a plain name", "비스텔로 고객센터", "비스텔로 고객센터"],
  ])("%s", (_name, raw, shown) => {
    expect(cleanSupporterText(raw)).toBe(shown);
  });

  it.each([[null], [undefined], [42], [{ name: "x" }]])("%j counts as absent", (v) => {
    expect(cleanSupporterText(v)).toBe("");
  });
});

describe("bounded for the line it is shown on", () => {
  const pair = "😀"; // two code units
  it.each([
    ["64 code units stay whole", "가".repeat(64), 64, "가".repeat(64)],
    ["65 are cut to 64", "가".repeat(65), 64, "가".repeat(64)],
    ["a pair across the cut is left out whole", "a".repeat(63) + pair, 64, "a".repeat(63)],
    ["a pair just inside the cut stays", "a".repeat(62) + pair + "b", 64, "a".repeat(62) + pair],
    ["the space the cut leaves last is trimmed", "a".repeat(63) + " b", 64, "a".repeat(63)],
    ["format characters do not count", "\u200b".repeat(100) + "김지원", 64, "김지원"],
    ["a megabyte is cut", "오류 ".repeat(350_000), 200, ("오류 ".repeat(67)).slice(0, 200).trimEnd()],
  ])("%s", (_, raw, limit, shown) => {
    expect(shownText(raw, limit)).toBe(shown);
    expect(shownText(raw, limit).length).toBeLessThanOrEqual(limit);
  });

  it("organisation and name are each cut to 64 code units", () => {
    expect(SUPPORTER_TEXT_LIMIT).toBe(64);
    expect(cleanSupporterText("x".repeat(1_000_000))).toBe("x".repeat(64));
  });

  it.each([
    ["", 3, ""],
    ["ab", 3, "ab"],
    [pair + pair, 3, pair],
    [pair + pair, 4, pair + pair],
    ["\ud800x", 1, "\ud800"],
  ])("cutUnits(%j, %i) = %j", (text, limit, cut) => {
    expect(cutUnits(text, limit)).toBe(cut);
  });
});
