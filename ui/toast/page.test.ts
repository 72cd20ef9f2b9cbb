import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { invoke, listen } from "../shared/bridge";
import { installFakeBridge, type FakeBridge } from "../shared/fake";
import { DEFAULT_TOAST_TEXT, startToastPage } from "./page";

const markup = readFileSync(resolve(import.meta.dirname, "../toast.html"), "utf8");

describe("toast page", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    document.documentElement.innerHTML = markup.replace(/^<!doctype html>\s*<html[^>]*>/i, "").replace(/<\/html>\s*$/, "");
    fake = installFakeBridge({ label: "chat-toast" });
    startToastPage(document, listen, (name) => invoke(name));
  });

  it("starts with the default text under its caption", () => {
    expect(document.querySelector(".who")!.textContent).toBe("지원자 채팅");
    expect(document.getElementById("text")!.textContent).toBe(DEFAULT_TOAST_TEXT);
    expect(DEFAULT_TOAST_TEXT).toBe("새 메시지가 도착했습니다.");
    // An isolate: a supporter's text cannot reorder the caption beside it.
    expect(document.getElementById("text")!.getAttribute("dir")).toBe("auto");
  });

  it.each([
    ["a message", "화면 오른쪽 아래를 보세요", "화면 오른쪽 아래를 보세요"],
    ["markup, as plain text", "<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"],
    ["an empty message", "", DEFAULT_TOAST_TEXT],
    ["no payload", null, DEFAULT_TOAST_TEXT],
  ])("shows %s", (_name, payload, shown) => {
    fake.emit("chat-toast", "first");
    fake.emit("chat-toast", payload);
    const text = document.getElementById("text")!;
    expect(text.textContent).toBe(shown);
    expect(text.children).toHaveLength(0);
  });

  it("asks for the main window on a click and ignores a refusal", async () => {
    fake.fail("open_main_from_toast", "본문 창 설정이 없습니다.");
    document.getElementById("open")!.click();
    document.getElementById("open")!.click();
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.calls.map((c) => [c.name, c.argsJson])).toEqual([
      ["open_main_from_toast", "{}"],
      ["open_main_from_toast", "{}"],
    ]);
  });

  it("marks its inline style with the nonce placeholder and carries no inline script", () => {
    expect(markup).toMatch(/<style nonce="__CSP_NONCE__">/);
    expect(markup).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/);
  });
});
