import { afterEach, describe, expect, it } from "vitest";
import { DESKTOP_GRANT_REFUSALS } from "./format";
import type { SessionState } from "./session/types";
import { FakeSession } from "../harness/fake-session";
import { act, mount } from "./tests/render";

let view: ReturnType<typeof mount> | null = null;
const open = (s?: FakeSession) => (view = mount(s));
afterEach(() => view?.unmount());

function session(fill: (s: FakeSession) => void = () => {}) {
  const s = new FakeSession();
  s.monitors.value = [{ id: 0, name: "내장", left: 0, top: 0, width: 1512, height: 982, is_primary: true }];
  fill(s);
  return s;
}

describe("main window per state", () => {
  it.each<[SessionState, string[], boolean, boolean]>([
    ["idle", ["지원 받기"], false, false],
    ["waiting", ["즉시 종료"], false, false],
    ["join_request", ["접속 승인", "거절", "즉시 종료"], false, false],
    ["live", ["즉시 종료"], true, true],
    ["ended", ["지원 받기"], false, false],
    ["error", ["지원 받기"], false, false],
  ])("%s: buttons %j, picker disabled %s, live banner %s", (state, buttons, pickerDisabled, live) => {
    const v = open(session((s) => (s.state.value = state)));
    expect(v.buttons()).toEqual(buttons);
    expect(v.q<HTMLSelectElement>("select")!.disabled).toBe(pickerDisabled);
    expect(v.q(".live-banner")?.textContent ?? null).toBe(live ? "원격 제어 진행 중 · 화면이 공유되고 있습니다" : null);
    expect(v.q(".title")!.textContent).toBe("Vistelo");
    expect(v.q(".subtitle")!.textContent).toBe("고객 에이전트");
    expect(v.labels()).toEqual(["접속 코드"]);
    expect(v.q(".field-label")!.textContent).toBe("공유할 모니터");
  });

  it("calls the session operation of each action button", () => {
    const v = open(session((s) => (s.state.value = "join_request")));
    for (const label of ["접속 승인", "거절", "즉시 종료"]) v.button(label)!.click();
    v.set(() => (v.session.state.value = "idle"));
    v.button("지원 받기")!.click();
    expect(v.session.ops.map((o) => o.op)).toEqual(["approve_join", "reject_join", "end_session", "start_session"]);
  });

  it("places the sections in their order, with the live banner last", () => {
    const v = open(
      session((s) => {
        s.state.value = "live";
        s.started_at.value = 0;
        s.install_state.value = { translocated: true, in_applications: false, path: "/x" };
        s.permissions.value = { screen: false, input: false, applicable: true };
        s.input_error.value = "입력 실패";
        s.update.value = { current: "0.5.5", latest: "0.6.0", url: "u", blocked: false };
        s.chat_open.value = true;
      }),
    );
    // The live region is there for screen readers only.
    const shown = [...v.q(".column")!.children].filter((el) => !el.classList.contains("sr-only"));
    const order = shown.map((el) => el.className);
    expect(order).toEqual([
      "header",
      "banner blocked",
      "banner blocked",
      "banner blocked",
      "banner",
      "code-panel",
      "field",
      "actions",
      "chat-panel",
      "live-banner",
    ]);
    expect(v.labels()).toEqual([
      "먼저 옮겨 주세요",
      "맥에서 한 번만 해 주실 일",
      "조작이 전달되지 않았습니다",
      "업데이트",
      "접속 코드",
      "채팅",
    ]);
  });
});

describe("session clock", () => {
  it("is absent until started_at is set, then counts with its tooltip across the hour", () => {
    const v = open(session());
    expect(v.q(".clock")).toBeNull();
    const start = 1_700_000_000_000;
    v.set(() => {
      v.session.now.value = start - 5000; // an older time: still 00:00
      v.session.started_at.value = start;
    });
    expect(v.q(".clock")!.textContent).toBe("00:00");
    expect(v.q(".clock")!.getAttribute("title")).toBe("세션 경과 시간");
    v.set(() => (v.session.now.value = start + 3599_000));
    expect(v.q(".clock")!.textContent).toBe("59:59");
    v.set(() => (v.session.now.value = start + 3600_000));
    expect(v.q(".clock")!.textContent).toBe("1:00:00");
    v.set(() => (v.session.started_at.value = null));
    expect(v.q(".clock")).toBeNull();
  });
});

describe("code panel", () => {
  it("shows the code in two groups and the status text", () => {
    const v = open(session());
    expect(v.q(".code")!.textContent).toBe("--------");
    v.set(() => {
      v.session.code.value = "12345678";
      v.session.status.value = "접속 코드를 지원자에게 알려주세요. 연결을 기다리는 중…";
    });
    expect(v.q(".code")!.textContent).toBe("1234 5678");
    expect(v.q(".status")!.textContent).toBe("접속 코드를 지원자에게 알려주세요. 연결을 기다리는 중…");
  });
});

describe("monitor picker", () => {
  const two = [
    { id: 0, name: "", left: 0, top: 0, width: 1920, height: 1080, is_primary: false },
    { id: 1, name: "LG", left: 1920, top: 0, width: 2560, height: 1440, is_primary: true },
  ];

  it("lists the monitors, shows the selection and reports a choice", () => {
    const v = open(
      session((s) => {
        s.monitors.value = two;
        s.selected_monitor.value = 1;
      }),
    );
    const select = v.q<HTMLSelectElement>("select")!;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ["0", "화면 1 · 1920×1080"],
      ["1", "화면 2 · 2560×1440 · 주 모니터 · LG"],
    ]);
    expect(select.value).toBe("1");
    expect(v.q(".field .hint")!.textContent).toBe(
      "지원자에게 보여줄 화면을 고르세요. 접속이 시작된 뒤에는 바꿀 수 없습니다.",
    );
    act(() => {
      select.value = "0";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(v.session.opsNamed("select_monitor")).toEqual([{ op: "select_monitor", arg: 0 }]);
  });

  it.each([
    [0, "화면 수 만큼 목록에 나타납니다."],
    [1, "화면 수 만큼 목록에 나타납니다."],
  ])("with %s monitors the hint reads %j", (count, hint) => {
    const v = open(session((s) => (s.monitors.value = two.slice(0, count))));
    expect(v.q<HTMLSelectElement>("select")!.options).toHaveLength(count);
    expect(v.q(".field .hint")!.textContent).toBe(hint);
  });
});

describe("permission banner", () => {
  const NOTE = "화면 기록은 앱을 다시 시작해야 반영됩니다.";
  it.each([
    [{ screen: false, input: false, applicable: true }, "화면 기록과 손쉬운 사용을 켜야 화면이 보이고 조작이 됩니다.", ["화면 기록 켜기", "손쉬운 사용 켜기", "앱 다시 시작"], NOTE],
    [{ screen: true, input: false, applicable: true }, "손쉬운 사용을 켜야 지원자가 마우스·키보드를 쓸 수 있습니다.", ["손쉬운 사용 켜기"], null],
    [{ screen: false, input: true, applicable: true }, "화면 기록을 켜야 지원자에게 화면이 보입니다.", ["화면 기록 켜기", "앱 다시 시작"], NOTE],
    [{ screen: true, input: true, applicable: true }, null, [], null],
    [{ screen: false, input: false, applicable: false }, null, [], null],
    [null, null, [], null],
  ])("%j", (permissions, text, buttons, note) => {
    const v = open(session((s) => (s.permissions.value = permissions)));
    const banner = v.qa(".banner").find((b) => b.querySelector(".section-label")?.textContent === "맥에서 한 번만 해 주실 일");
    if (text === null) {
      expect(banner).toBeUndefined();
      return;
    }
    expect(banner!.className).toBe("banner blocked");
    expect(banner!.querySelector(".banner-line")!.textContent).toBe(text);
    const btns = [...banner!.querySelectorAll("button")];
    expect(btns.map((b) => b.textContent)).toEqual(buttons);
    expect(btns.map((b) => b.className)).toEqual(
      buttons.map((b) => (b === "앱 다시 시작" ? "btn primary" : "btn ghost")),
    );
    expect(banner!.querySelector(".hint")?.textContent ?? null).toBe(note);
  });

  it("wires its buttons to the session", () => {
    const v = open(session((s) => (s.permissions.value = { screen: false, input: false, applicable: true })));
    for (const label of ["화면 기록 켜기", "손쉬운 사용 켜기", "앱 다시 시작"]) v.button(label)!.click();
    expect(v.session.ops.map((o) => o.op)).toEqual(["enable_screen_recording", "open_accessibility_settings", "restart_app"]);
  });
});

describe("translocation and input-failure banners", () => {
  it("explains translocation with its bold parts and opens the Applications folder", () => {
    const v = open(session((s) => (s.install_state.value = { translocated: true, in_applications: false, path: "/p" })));
    const banner = v.q(".banner.blocked")!;
    const lines = [...banner.querySelectorAll(".banner-line")];
    expect(lines.map((l) => l.textContent)).toEqual([
      "앱이 임시 위치에서 실행 중입니다. 이 상태로는 화면 기록 권한을 켜도 저장되지 않습니다 — 실행할 때마다 위치가 바뀌어 맥이 다른 앱으로 봅니다.",
      "Vistelo Agent를 응용 프로그램 폴더로 끌어다 놓은 뒤 거기서 실행해 주세요.",
    ]);
    expect([...banner.querySelectorAll("strong")].map((b) => b.textContent)).toEqual([
      "임시 위치",
      "Vistelo Agent",
      "응용 프로그램",
    ]);
    v.button("응용 프로그램 폴더 열기")!.click();
    expect(v.session.ops).toEqual([{ op: "open_applications_folder" }]);
  });

  it("is absent when the install state is unknown or fine", () => {
    const v = open(session((s) => (s.install_state.value = { translocated: false, in_applications: true, path: "/p" })));
    expect(v.q(".banner")).toBeNull();
  });

  it("shows the input failure text, opens settings and goes away on 닫기", () => {
    const v = open(session((s) => (s.input_error.value = "입력 주입 실패: 권한 없음")));
    const lines = v.qa(".banner-line").map((l) => l.textContent);
    expect(lines).toEqual([
      "입력 주입 실패: 권한 없음",
      "대개 손쉬운 사용 권한이 빠진 경우입니다. 켜 두셨더라도 앱을 새로 설치했다면 껐다 다시 켜야 살아납니다.",
    ]);
    expect(v.qa(".banner strong").map((b) => b.textContent)).toEqual(["손쉬운 사용", "껐다 다시 켜야"]);
    v.button("손쉬운 사용 열기")!.click();
    act(() => v.button("닫기")!.click());
    expect(v.session.ops.map((o) => o.op)).toEqual(["open_accessibility_settings", "dismiss_input_error"]);
    expect(v.q(".banner")).toBeNull();
  });
});

describe("update banner", () => {
  it.each([
    [false, "banner", "새 버전 1.2.10이 나왔습니다. 현재 버전은 1.2.3입니다. 설치를 권장합니다.", false],
    [
      true,
      "banner blocked",
      "새 버전 1.2.3이 나왔습니다. 현재 버전은 1.2.3입니다. 이 버전으로는 지원을 시작할 수 없습니다. 설치한 뒤 프로그램을 다시 실행해 주세요.",
      true,
    ],
  ])("blocked %s", (blocked, cls, line, startDisabled) => {
    const latest = blocked ? "1.2.3" : "1.2.10";
    const v = open(session((s) => (s.update.value = { current: "1.2.3", latest, url: "https://x/setup", blocked })));
    expect(v.q(".banner")!.className).toBe(cls);
    expect(v.q(".banner .section-label")!.textContent).toBe("업데이트");
    expect(v.q(".banner-line")!.textContent).toBe(line);
    expect(v.button("지원 받기")!.disabled).toBe(startDisabled);
    v.button("새 버전 내려받기")!.click();
    expect(v.session.ops).toEqual([{ op: "download_update" }]);
  });

  it("leaves 즉시 종료 usable in a session started despite a block", () => {
    const v = open(
      session((s) => {
        s.state.value = "live";
        s.update.value = { current: "0.5.5", latest: "0.6.0", url: "u", blocked: true };
      }),
    );
    expect(v.button("즉시 종료")!.disabled).toBe(false);
  });
});

describe("plain text from outside", () => {
  const HOSTILE = '<img src=x onerror="window.__pwned=1"><b>굵게</b>&amp;';

  it("shows server, supporter and monitor texts as text, never as markup", () => {
    const v = open(
      session((s) => {
        s.status.value = HOSTILE;
        s.code.value = HOSTILE;
        s.input_error.value = HOSTILE;
        s.monitors.value = [{ id: 0, name: HOSTILE, left: 0, top: 0, width: 1, height: 1, is_primary: false }];
        s.update.value = { current: HOSTILE, latest: HOSTILE, url: "u", blocked: false };
        s.chat_open.value = true;
        s.chat_log.value = [
          { id: "1", text: HOSTILE, mine: false },
          { id: "2", text: HOSTILE, mine: true },
        ];
      }),
    );
    expect(v.root.querySelectorAll("img")).toHaveLength(0);
    expect(v.root.querySelectorAll("b")).toHaveLength(0);
    expect(v.q(".status")!.textContent).toBe(HOSTILE);
    expect(v.q(".code")!.textContent).toBe(HOSTILE);
    expect(v.q("option")!.textContent).toBe(`화면 1 · 1×1 · ${HOSTILE}`);
    expect(v.qa(".bubble").map((b) => b.textContent)).toEqual([HOSTILE, HOSTILE]);
    expect(v.qa(".banner-line")[0].textContent).toBe(HOSTILE);
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
  });
});

describe("for screen readers", () => {
  it("names the code by its digits and the join request's choices by its prompt", () => {
    const v = open(session((s) => (s.code.value = "48213907")));
    expect(v.q(".code")!.getAttribute("aria-label")).toBe("접속 코드 4 8 2 1 3 9 0 7");
    expect(v.q(".actions")!.getAttribute("role")).toBeNull();
    v.set(() => {
      v.session.state.value = "join_request";
      v.session.status.value = "Acme Kim 님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요.";
    });
    const choices = v.q(".actions")!;
    expect(choices.getAttribute("role")).toBe("group");
    const name = choices.getAttribute("aria-labelledby")!.split(" ").map((id) => document.getElementById(id)!.textContent);
    expect(name).toEqual(["Acme Kim 님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요.", "접속 승인 또는 거절을 선택해 주세요."]);
    expect(document.activeElement).toBe(choices);
    expect(v.button("즉시 종료")!.getAttribute("aria-keyshortcuts")).toBe("Escape");
  });

  it("tells each change once, in a fresh node even when the words repeat", () => {
    const v = open(session((s) => (s.chat_open.value = true)));
    const region = v.q("[role=status]")!;
    expect(region.textContent).toBe("");
    v.set(() => (v.session.chat_log.value = [{ id: "a", text: "네", mine: false }]));
    const first = region.firstElementChild;
    expect(region.textContent).toBe("지원자: 네");
    v.set(() => (v.session.now.value += 1000)); // nothing to tell
    expect(region.firstElementChild).toBe(first);
    v.set(() => (v.session.chat_log.value = [...v.session.chat_log.value, { id: "b", text: "네", mine: false }]));
    expect(region.textContent).toBe("지원자: 네");
    expect(region.firstElementChild).not.toBe(first);
  });

  it("isolates each chat bubble from the text around it", () => {
    const v = open(
      session((s) => {
        s.chat_open.value = true;
        s.chat_log.value = [{ id: "a", text: "\u202e원격\u202c지원", mine: false }];
      }),
    );
    expect(v.q(".bubble")!.getAttribute("dir")).toBe("auto");
    expect(v.q(".bubble")!.textContent).toBe("\u202e원격\u202c지원");
  });
});

describe("texts from outside as isolates", () => {
  const PROMPT_TAIL = " 님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요.";

  it.each([
    ["a right-to-left organisation", "شركة الدعم", "Kim"],
    ["a right-to-left name", "Acme", "דוד"],
    ["both Korean", "비스텔로", "김지원"],
  ])("the consent prompt with %s: the status line and each name an isolate", (_, org, name) => {
    const v = open(
      session((s) => {
        s.state.value = "join_request";
        s.requester.value = { org, name };
        s.status.value = `${org} ${name}${PROMPT_TAIL}`;
      }),
    );
    const status = v.q(".status")!;
    expect(status.getAttribute("dir")).toBe("auto");
    expect([...status.querySelectorAll("bdi")].map((b) => b.textContent)).toEqual([org, name]);
    expect(status.textContent).toBe(`${org} ${name}${PROMPT_TAIL}`);
  });

  it("a status that is not the prompt of its requester is shown whole, without format characters", () => {
    const v = open(
      session((s) => {
        s.state.value = "live";
        s.requester.value = { org: "Acme", name: "Kim" };
        s.status.value = "화면 표시를 열지 못했습니다: \u202e오류\u2066";
      }),
    );
    expect(v.q(".status")!.querySelectorAll("bdi")).toHaveLength(0);
    expect(v.q(".status")!.textContent).toBe("화면 표시를 열지 못했습니다: 오류");
  });

  it("the update banner's versions are isolates in a line of its own direction", () => {
    const v = open(session((s) => (s.update.value = { current: "1.2.3", latest: "1.3.0+b.1", url: "u", blocked: false })));
    const line = v.q(".banner-line")!;
    expect(line.getAttribute("dir")).toBe("auto");
    expect([...line.querySelectorAll("bdi")].map((b) => b.textContent)).toEqual(["1.3.0+b.1", "1.2.3"]);
  });
});

describe("the input-failure banner names the cause", () => {
  it.each([
    [
      "secure keyboard entry",
      "보안 입력 중이라 원격 키보드 입력이 전달되지 않습니다. 이 부분은 직접 입력해 주세요.",
      "손쉬운 사용 권한과는 상관없습니다. 암호 입력란처럼 보안 입력을 켠 곳에서만 막히고, 그곳을 벗어나면 다시 전달됩니다.",
      ["닫기"],
    ],
    [
      "the missing permission",
      "입력 장치를 열 수 없습니다(손쉬운 사용 권한을 확인하세요).",
      "대개 손쉬운 사용 권한이 빠진 경우입니다. 켜 두셨더라도 앱을 새로 설치했다면 껐다 다시 켜야 살아납니다.",
      ["손쉬운 사용 열기", "닫기"],
    ],
    [
      "an event that could not be made",
      "키 이벤트를 만들 수 없습니다.",
      "대개 손쉬운 사용 권한이 빠진 경우입니다. 켜 두셨더라도 앱을 새로 설치했다면 껐다 다시 켜야 살아납니다.",
      ["손쉬운 사용 열기", "닫기"],
    ],
    // A Wayland desktop shared without remote control: the text says what to do, no permission helps.
    ["the desktop's grant without the keyboard", DESKTOP_GRANT_REFUSALS[0], "", ["닫기"]],
    ["the desktop's grant without the pointer", DESKTOP_GRANT_REFUSALS[1], "", ["닫기"]],
  ])("%s", (_, error, hint, buttons) => {
    const v = open(session((s) => (s.input_error.value = error)));
    expect(v.qa(".banner-line").map((l) => l.textContent)).toEqual(hint ? [error, hint] : [error]);
    expect(v.buttons(".banner")).toEqual(buttons);
  });
});
