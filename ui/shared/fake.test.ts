import { describe, expect, it } from "vitest";
import { Channel, bridge, invoke, listen } from "./bridge";
import { installFakeBridge } from "./fake";

describe("FakeBridge", () => {
  it("answers scripted commands, rejects others as the shell does, and records calls", async () => {
    const fake = installFakeBridge();
    fake.answer("get_monitors", [{ id: 0 }]).fail("show_overlay", "표시 창이 준비되지 않았습니다.");
    fake.on("take_join_ticket", async () => "T");
    await expect(invoke("get_monitors")).resolves.toEqual([{ id: 0 }]);
    await expect(invoke("show_overlay", { monitorId: 1 })).rejects.toBe("표시 창이 준비되지 않았습니다.");
    await expect(invoke("take_join_ticket")).resolves.toBe("T");
    await expect(invoke("hide_overlay")).resolves.toBeNull(); // in the table, not scripted
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
    expect(fake.calls.map((c) => [c.name, c.argsJson])).toEqual([
      ["get_monitors", "{}"],
      ["show_overlay", '{"monitorId":1}'],
      ["take_join_ticket", "{}"],
      ["hide_overlay", "{}"],
      ["nope", "{}"],
    ]);
  });

  it("is the page bridge after install, and channels made with `new Channel` bind to it", () => {
    const fake = installFakeBridge();
    expect(bridge).toBe(fake);
    const got: number[][] = [];
    const ch = new Channel((d) => got.push([...new Uint8Array(d)]));
    invoke("attach_frame_channel", { channel: ch }).catch(() => {});
    expect(fake.calls[0].argsJson).toBe(`{"channel":{"__channel":${ch.id}}}`);
    expect(fake.pushChannelMessage(ch.id, new Uint8Array([1, 2]))).toBe(true);
    ch.close();
    expect(fake.pushChannelMessage(ch.id, new Uint8Array([3]))).toBe(false);
    expect(got).toEqual([[1, 2]]);
    expect(fake.closedChannels).toEqual([ch.id]);
  });

  it("emits events to listeners and reports only real focus changes", async () => {
    const fake = installFakeBridge({ focused: false });
    const seen: unknown[] = [];
    const stop = listen("chat-toast", (p) => seen.push(p));
    fake.emit("chat-toast", "hi");
    stop();
    fake.emit("chat-toast", "gone");
    expect(seen).toEqual(["hi"]);

    const focus: boolean[] = [];
    fake.currentWindow().onFocusChanged((f) => focus.push(f));
    fake.setFocused(false);
    fake.setFocused(true);
    fake.setFocused(true);
    expect(focus).toEqual([true]);
    await expect(fake.currentWindow().isFocused()).resolves.toBe(true);
  });
});
