// Desktops the agent cannot share. On Linux it reaches the screen and the input through X11; in a
// Wayland session it runs on Xwayland, which sees only the other X programs: the picture would be black
// and the supporter's input would land in whichever X window had the focus. No session starts there.
import type { Permissions } from "./types";

export const WAYLAND_STATUS =
  "Wayland 세션에서는 화면을 공유할 수 없습니다. 리눅스에서 화면 공유는 X11(Xorg) 세션에서만 됩니다. 로그아웃한 뒤 로그인 화면에서 Xorg 세션을 골라 다시 로그인해 주세요.";
export const UNSUPPORTED_SESSION_STATUS = "이 데스크톱 세션에서는 화면을 공유할 수 없습니다.";

/** The status that replaces a session on this desktop, or null where sharing works. */
export function sharingRefusal(permissions: Permissions | null): string | null {
  const session = permissions?.unsupported_session;
  if (typeof session !== "string" || session === "") return null;
  return session === "wayland" ? WAYLAND_STATUS : UNSUPPORTED_SESSION_STATUS;
}
