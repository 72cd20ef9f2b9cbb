import { describe, expect, it } from "vitest";
import { cleanSupporterText } from "./supporter-text";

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
