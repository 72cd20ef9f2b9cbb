// The chat toast card: shows the start of the supporter's message; a click brings the main window back.

export const DEFAULT_TOAST_TEXT = "새 메시지가 도착했습니다.";

export function toastText(payload: unknown): string {
  return typeof payload === "string" && payload.length > 0 ? payload : DEFAULT_TOAST_TEXT;
}

export function startToastPage(
  doc: Document,
  listen: (event: string, handler: (payload: unknown) => void) => unknown,
  invoke: (name: string) => Promise<unknown>,
): void {
  const text = doc.getElementById("text");
  const card = doc.getElementById("open");
  listen("chat-toast", (payload) => {
    if (text) text.textContent = toastText(payload);
  });
  card?.addEventListener("click", () => {
    invoke("open_main_from_toast").catch(() => {});
  });
}
