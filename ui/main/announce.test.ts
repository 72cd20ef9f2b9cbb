import { describe, expect, it } from "vitest";
import { tell, type FocusSituation, type Scene } from "./announce";

const CREATED = "접속 코드를 지원자에게 알려주세요. 연결을 기다리는 중…";
const PROMPT = "Acme Kim 님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요.";
const base: Scene = { state: "waiting", code: "--------", status: "시그널링 서버에 연결 중…", chat: [] };
const at = (s: Partial<Scene>): Scene => ({ ...base, ...s });
const theirs = (id: string, text: string) => ({ id, text, mine: false });
const mine = (id: string, text: string) => ({ id, text, mine: true });

const ON_CONTROL: FocusSituation = { lost: false, idle: false };
const IDLE: FocusSituation = { lost: false, idle: true };
const LOST: FocusSituation = { lost: true, idle: true };

describe("what is told, and where", () => {
  it.each<[string, Scene, Scene, FocusSituation, ReturnType<typeof tell>]>([
    ["the code arrives, focus free: focus reads it", base, at({ code: "48213907", status: CREATED }), IDLE,
      { focus: "code", say: CREATED }],
    ["the code arrives, focus in a control: all of it aloud", base, at({ code: "48213907", status: CREATED }), ON_CONTROL,
      { focus: null, say: `접속 코드 4 8 2 1 3 9 0 7. ${CREATED}` }],
    ["a join request: its prompt takes focus and is not said again", at({ code: "48213907" }), at({ code: "48213907", state: "join_request", status: PROMPT }), ON_CONTROL,
      { focus: "choices", say: null }],
    ["a join request with a supporter's message", base, at({ state: "join_request", status: PROMPT, chat: [theirs("a", "잠시만요")] }), IDLE,
      { focus: "choices", say: "지원자: 잠시만요" }],
    ["the pressed button is gone: the status line takes focus and is not said again", at({ state: "join_request" }), at({ state: "live", status: "화면 공유를 시작하는 중입니다…" }), LOST,
      { focus: "status", say: null }],
    ["a status change", at({ state: "live" }), at({ state: "waiting", status: "지원자 연결이 끊어졌습니다. 같은 코드로 다시 접속을 기다립니다." }), ON_CONTROL,
      { focus: null, say: "지원자 연결이 끊어졌습니다. 같은 코드로 다시 접속을 기다립니다." }],
    ["the end of the session: its status, no code", at({ state: "live", code: "48213907" }), at({ state: "ended", code: "--------", status: "세션이 종료되었습니다. 지원 받기를 다시 눌러 새 코드를 받아 주세요." }), IDLE,
      { focus: null, say: "세션이 종료되었습니다. 지원 받기를 다시 눌러 새 코드를 받아 주세요." }],
    ["the supporter's new messages, not the customer's own", at({ chat: [theirs("a", "1")] }), at({ chat: [theirs("a", "1"), mine("b", "2"), theirs("c", "3"), theirs("d", "3")] }), ON_CONTROL,
      { focus: null, say: "지원자: 3 지원자: 3" }],
    ["nothing new", base, at({}), IDLE, { focus: null, say: null }],
    ["an empty error message", base, at({ state: "error", status: "" }), IDLE, { focus: null, say: null }],
  ])("%s", (_name, prev, next, focus, told) => {
    expect(tell(prev, next, focus)).toEqual(told);
  });
});
