import { describe, expect, it } from "vitest";
import { FALLBACK_MONITORS } from "./controller";
import { flush, makeHarness, last } from "./testing/fakes";
import { live, started, waiting } from "./testing/scenario";
import type { MonitorInfo } from "./types";

const mon = (id: number, is_primary: boolean, name = ""): MonitorInfo => ({
  id,
  name,
  left: id * 100,
  top: 0,
  width: 1280,
  height: 720,
  is_primary,
});

describe("start-up", () => {
  it("issues its calls in order without waiting for each other", async () => {
    const h = makeHarness((h) => {
      for (const name of ["get_monitors", "get_permissions", "get_install_state", "take_join_ticket"])
        h.bridge.on(name, () => new Promise(() => {}));
    });
    h.c.start();
    expect(h.bridge.names()).toEqual(["get_monitors", "get_permissions", "get_install_state", "take_join_ticket"]);
    await flush();
    expect(h.fetches.length).toBe(1);
  });

  it.each([
    ["second is primary", () => [mon(3, false), mon(7, true)], 7, 2],
    ["none primary", () => [mon(3, false), mon(7, false)], 3, 2],
    ["empty list", () => [], 0, 0],
  ])("monitor preselection: %s", async (_, list, selected, count) => {
    const h = await started((h) => h.bridge.on("get_monitors", list));
    expect(h.c.selected_monitor.value).toBe(selected);
    expect(h.c.monitors.value.length).toBe(count);
  });

  it("a failing get_monitors offers the fallback monitor", async () => {
    const h = await started((h) => h.bridge.fail("get_monitors", "no display"));
    expect(h.c.monitors.value).toEqual([
      { id: 0, name: "기본 모니터", left: 0, top: 0, width: 1920, height: 1080, is_primary: true },
    ]);
    expect(FALLBACK_MONITORS[0].name).toBe("기본 모니터");
    expect(h.c.selected_monitor.value).toBe(0);
  });

  it("reads permissions and the install state; failures leave none", async () => {
    const perms = { screen: false, input: true, applicable: true };
    const install = { translocated: true, in_applications: false, path: "/Volumes/x/Vistelo Agent.app" };
    const ok = await started((h) => {
      h.bridge.on("get_permissions", () => perms);
      h.bridge.on("get_install_state", () => install);
    });
    expect([ok.c.permissions.value, ok.c.install_state.value]).toEqual([perms, install]);
    const bad = await started((h) => {
      h.bridge.fail("get_permissions", "x");
      h.bridge.fail("get_install_state", "x");
    });
    expect([bad.c.permissions.value, bad.c.install_state.value]).toEqual([null, null]);
  });

  it("each focus gain hides the toast and re-reads the permissions; losing focus does nothing", async () => {
    let granted = false;
    const h = await started((h) => h.bridge.on("get_permissions", () => ({ screen: granted, input: granted, applicable: true })));
    h.bridge.clear();
    h.bridge.setFocused(false);
    expect(h.bridge.names()).toEqual([]);
    granted = true;
    h.bridge.setFocused(true);
    expect(h.bridge.names()).toEqual(["hide_chat_toast", "get_permissions"]);
    await flush();
    expect(h.c.permissions.value).toEqual({ screen: true, input: true, applicable: true });
    h.bridge.fail("get_permissions", "gone");
    h.bridge.setFocused(false);
    h.bridge.setFocused(true);
    await flush();
    expect(h.c.permissions.value).toBeNull();
  });
});

describe("session clock", () => {
  it("ticks now every 1000 ms only while started_at is set", async () => {
    const h = await started();
    const t0 = h.c.now.value;
    await h.clock.advance(5000);
    expect(h.c.now.value).toBe(t0);
    expect(h.clock.pending).toBe(0);

    await live(h);
    const start = h.c.started_at.value!;
    expect(start).toBe(h.clock.t);
    expect(h.c.now.value).toBe(t0); // still the old time: the clock reads 00:00 until the first tick
    await h.clock.advance(999);
    expect(h.c.now.value).toBe(t0);
    await h.clock.advance(1);
    expect(h.c.now.value).toBe(start + 1000);
    await h.clock.advance(2000);
    expect(h.c.now.value).toBe(start + 3000);

    // A second approval keeps the first start time.
    h.c.approve_join();
    expect(h.c.started_at.value).toBe(start);

    h.socket().server_send({ type: "peer_left" });
    await flush();
    expect(h.c.started_at.value).toBeNull();
    const frozen = h.c.now.value;
    await h.clock.advance(5000);
    expect(h.c.now.value).toBe(frozen);
  });
});

describe("window operations", () => {
  it.each([
    ["enable_screen_recording", ["request_screen_permission", "open_permission_settings"], { which: "screen" }],
    ["open_accessibility_settings", ["open_permission_settings"], { which: "input" }],
    ["restart_app", ["restart_app"], {}],
    ["open_applications_folder", ["open_applications_folder"], {}],
  ] as const)("%s calls %j", async (op, names, last_args) => {
    const h = await started();
    h.bridge.clear();
    h.c[op]();
    await flush();
    expect(h.bridge.names()).toEqual(names);
    expect(last(h.bridge.calls)?.args).toEqual(last_args);
  });

  it("a screen permission request that says yes opens no settings pane", async () => {
    const h = await started((h) => h.bridge.answer("request_screen_permission", true));
    h.bridge.clear();
    h.c.enable_screen_recording();
    await flush();
    expect(h.bridge.names()).toEqual(["request_screen_permission"]);
  });

  it("a refused screen permission request opens no settings; failures are ignored", async () => {
    const h = await started((h) => {
      h.bridge.fail("request_screen_permission", "nope");
      h.bridge.fail("open_permission_settings", "nope");
    });
    h.bridge.clear();
    h.c.enable_screen_recording();
    h.c.open_accessibility_settings();
    await flush();
    expect(h.bridge.names()).toEqual(["request_screen_permission", "open_permission_settings"]);
  });

  it("the monitor can be chosen in any state but live", async () => {
    const h = await waiting(await started());
    h.c.select_monitor(2);
    expect(h.c.selected_monitor.value).toBe(2);
    await live(h);
    h.c.select_monitor(5);
    expect(h.c.selected_monitor.value).toBe(2);
  });
});
