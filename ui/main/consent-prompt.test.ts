// The consent prompt names the supporter as they named themselves, minus anything that could reorder it.
import { describe, expect, it } from "vitest";
import { flush } from "./session/testing/fakes";
import { started, waiting } from "./session/testing/scenario";

describe("the consent prompt", () => {
  it.each([
    // The cleaning itself is tabled beside supporter-text.ts; these are what the prompt makes of it.
    [{ org: "\u202e원격\u202c".repeat(40), name: "김".repeat(100) }, `${"원격".repeat(32)} ${"김".repeat(64)} 님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요.`],
    [{ org: " 비스텔로\n고객센터 ", name: "김지원\u2029" }, "비스텔로 고객센터 김지원 님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요."],
  ])("for %j reads %j", async (who, prompt) => {
    const h = await waiting(await started());
    h.socket().server_send({ type: "join_request", who });
    await flush();
    expect(h.c.status.value).toBe(prompt);
  });
});
