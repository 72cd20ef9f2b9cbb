import { afterEach, describe, expect, it } from "vitest";
import { FakeSession } from "../harness/fake-session";
import { act, mount } from "./tests/render";

let view: ReturnType<typeof mount> | null = null;
afterEach(() => view?.unmount());

function openChat(fill: (s: FakeSession) => void = () => {}) {
  const s = new FakeSession();
  s.state.value = "live";
  s.chat_open.value = true;
  fill(s);
  return (view = mount(s));
}

const keydown = (el: Element, init: KeyboardEventInit & { keyCode?: number }) => {
  const ev = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  if (init.keyCode !== undefined) Object.defineProperty(ev, "keyCode", { value: init.keyCode });
  act(() => {
    el.dispatchEvent(ev);
  });
  return ev;
};

describe("chat panel", () => {
  it("follows chat_open", () => {
    const v = openChat((s) => (s.chat_open.value = false));
    expect(v.q(".chat-panel")).toBeNull();
    v.set(() => (v.session.chat_open.value = true));
    expect(v.q(".chat-panel .section-label")!.textContent).toBe("채팅");
    v.set(() => (v.session.chat_open.value = false));
    expect(v.q(".chat-panel")).toBeNull();
  });

  it("shows the empty line, then one labelled row per message, oldest first", () => {
    const v = openChat();
    expect(v.q(".chat-empty")!.textContent).toBe("지원자와 대화를 주고받을 수 있습니다.");
    v.set(() => {
      v.session.chat_log.value = [
        { id: "a", text: "안녕하세요", mine: false },
        { id: "b", text: "네\n반갑습니다", mine: true },
      ];
    });
    expect(v.q(".chat-empty")).toBeNull();
    expect(v.qa(".chat-row").map((r) => [r.className, r.querySelector(".who")!.textContent, r.querySelector(".bubble")!.textContent])).toEqual([
      ["chat-row theirs", "지원자", "안녕하세요"],
      ["chat-row mine", "나", "네\n반갑습니다"],
    ]);
  });

  it("scrolls the log to its end whenever the log changes", () => {
    const v = openChat((s) => (s.chat_log.value = [{ id: "a", text: "1", mine: false }]));
    const log = v.q(".chat-log")!;
    let height = 500;
    Object.defineProperty(log, "scrollHeight", { configurable: true, get: () => height });
    v.set(() => (v.session.chat_log.value = [...v.session.chat_log.value, { id: "b", text: "2", mine: true }]));
    expect(log.scrollTop).toBe(500);
    log.scrollTop = 0; // the customer scrolled up to read
    height = 800;
    v.set(() => (v.session.chat_log.value = [...v.session.chat_log.value, { id: "c", text: "3", mine: false }]));
    expect(log.scrollTop).toBe(800);
  });

  it("binds the input, limits it to 500 and enables 전송 only for non-blank text", () => {
    const v = openChat();
    const input = v.q<HTMLInputElement>(".chat-input")!;
    expect(input.maxLength).toBe(500);
    expect(input.placeholder).toBe("메시지 입력");
    const send = v.button("전송")!;
    expect(send.className).toBe("btn primary");
    expect(send.disabled).toBe(true);
    act(() => {
      input.value = "  \t ";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(v.session.chat_input.value).toBe("  \t ");
    expect(send.disabled).toBe(true);
    act(() => {
      input.value = " 네 ";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(send.disabled).toBe(false);
    act(() => send.click());
    expect(v.session.opsNamed("send_chat")).toHaveLength(1);
    expect(input.value).toBe("");
    expect(document.activeElement).toBe(input); // 전송 is disabled now; the next line is typed here
    expect(input.getAttribute("aria-label")).toBe("지원자에게 보낼 메시지");
  });

  it("sends on Enter and consumes the key, but leaves Enter to an IME that is composing", () => {
    const v = openChat((s) => (s.chat_input.value = "안녕"));
    const input = v.q<HTMLInputElement>(".chat-input")!;
    const composing = keydown(input, { key: "Enter", isComposing: true });
    expect(composing.defaultPrevented).toBe(false);
    const ime = keydown(input, { key: "Enter", keyCode: 229 });
    expect(ime.defaultPrevented).toBe(false);
    expect(v.session.opsNamed("send_chat")).toHaveLength(0);
    const other = keydown(input, { key: "a" });
    expect(other.defaultPrevented).toBe(false);
    const enter = keydown(input, { key: "Enter" });
    expect(enter.defaultPrevented).toBe(true);
    expect(v.session.opsNamed("send_chat")).toHaveLength(1);
  });

  it("keeps the text when the session refuses the send", () => {
    const v = openChat((s) => {
      s.chat_input.value = "여섯 번째";
      s.send_chat = () => {}; // refused: the session leaves chat_input as it is
    });
    keydown(v.q(".chat-input")!, { key: "Enter" });
    expect(v.q<HTMLInputElement>(".chat-input")!.value).toBe("여섯 번째");
  });
});
