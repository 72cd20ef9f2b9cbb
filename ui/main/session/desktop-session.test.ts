import { describe, expect, it } from "vitest";
import { sharingRefusal, UNSUPPORTED_SESSION_STATUS, WAYLAND_STATUS } from "./desktop-session";
import { flush } from "./testing/fakes";
import { started } from "./testing/scenario";
import type { Permissions } from "./types";

const X11: Permissions = { screen: true, input: true, applicable: false };
const WAYLAND: Permissions = { ...X11, unsupported_session: "wayland" };

describe("a desktop the agent cannot share", () => {
  it.each([
    ["X11", X11, null],
    ["macOS", { screen: false, input: false, applicable: true }, null],
    ["not known yet", null, null],
    ["Wayland", WAYLAND, WAYLAND_STATUS],
    ["another kind", { ...X11, unsupported_session: "mir" }, UNSUPPORTED_SESSION_STATUS],
    ["an empty kind", { ...X11, unsupported_session: "" }, null],
  ])("%s", (_, permissions, status) => {
    expect(sharingRefusal(permissions as Permissions | null)).toBe(status);
  });

  it("says so in Korean and names the session that works", () => {
    expect(WAYLAND_STATUS).toContain("X11(Xorg)");
    expect(WAYLAND_STATUS).toContain("리눅스");
  });

  it("on Wayland 지원 받기 shows the status and opens no socket; a join ticket starts nothing either", async () => {
    const h = await started((h) => {
      h.bridge.on("get_permissions", () => WAYLAND);
      h.bridge.on("take_join_ticket", () => "TICKET-1");
    });
    expect(h.sockets.length).toBe(0);
    h.c.start_session();
    await flush();
    expect(h.sockets.length).toBe(0);
    expect(h.c.state.value).toBe("idle");
    expect(h.c.status.value).toBe(WAYLAND_STATUS);
    expect(h.bridge.names()).not.toContain("start_capture");
  });

  it("on X11 the same press opens the socket", async () => {
    const h = await started((h) => h.bridge.on("get_permissions", () => X11));
    h.c.start_session();
    await flush();
    expect(h.sockets.length).toBe(1);
    expect(h.c.state.value).toBe("waiting");
  });
});
