// What the main window shows when the page runs without the shell: nothing of a session can work then.

export const NO_SHELL_LABEL = "시작할 수 없습니다";
export const NO_SHELL_LINES = [
  "앱 내부 연결을 찾지 못해 지원을 받을 수 없습니다.",
  "앱을 종료한 뒤 다시 실행해 주세요. 그래도 이 화면이 보이면 Vistelo Agent를 다시 설치해 주세요.",
];

export function NoShellWindow() {
  return (
    <div class="column">
      <header class="header">
        <div class="brand">
          <h1 class="title">Vistelo</h1>
          <div class="subtitle">고객 에이전트</div>
        </div>
      </header>
      <section class="banner blocked" role="alert">
        <div class="section-label">{NO_SHELL_LABEL}</div>
        {NO_SHELL_LINES.map((line) => (
          <p class="banner-line">{line}</p>
        ))}
      </section>
    </div>
  );
}
