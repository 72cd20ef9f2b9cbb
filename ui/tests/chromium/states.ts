// The states of the main window that every check of the suite goes through, as harness URLs.
export const INPUT_ERROR = encodeURIComponent("입력 주입 실패: 손쉬운 사용 권한이 없습니다.");
export const TOAST_TEXT = encodeURIComponent("안녕하세요! 화면 오른쪽 위의 설정 아이콘을 눌러 주시겠어요?");

export const MAIN_STATES: { name: string; query: string }[] = [
  { name: "idle", query: "state=idle" },
  { name: "waiting with a code", query: "state=waiting" },
  { name: "join request", query: "state=join_request" },
  { name: "live with chat", query: "state=live&chat=1" },
  {
    name: "every banner at once",
    query: `state=live&chat=1&perm=none&translocated=1&update=new&input_error=${INPUT_ERROR}`,
  },
  { name: "blocked by an update", query: "state=idle&update=blocked" },
  { name: "error", query: "state=error" },
];
