// The shell loads the main page again when its renderer ended, and marks that load on the page's
// address; the session that ran in the old page is over, which the customer is told in the status line.
export const RESTARTED_STATUS = "창이 예기치 않게 닫혀 다시 열었습니다. 진행 중이던 지원은 종료되었습니다.";

/** Whether this load of the page is the shell's reload after its renderer ended. */
export function restartedByShell(search: string): boolean {
  return new URLSearchParams(search).get("restarted") === "1";
}
