import { afterEach, describe, expect, it, vi } from "vitest";
import { chatId } from "./chat-relay";
import { MAX_BACKLOG, MAX_IN_FLIGHT } from "./input-relay";
import { apply_pen_event, createOverlayState, MAX_ID_UNITS, MAX_POINTS_PER_EVENT } from "../../overlay/pen";
import { trimPenEvent } from "./overlay-relay";
import { RateLimiter } from "./rate-limiter";
import { deferred, flush, last, type Harness } from "./testing/fakes";
import { connected, join_request, started } from "./testing/scenario";

async function session(setup?: (h: Harness) => void): Promise<Harness> {
  return connected(await started(setup));
}

const injected = (h: Harness) => h.bridge.callsOf("inject_input").map((c) => c.args?.event);

describe("RateLimiter", () => {
  it("allows max per sliding second; a time 1000 ms old no longer counts", () => {
    let t = 0;
    const r = new RateLimiter(2, () => t);
    expect([r.allow(), r.allow(), r.allow()]).toEqual([true, true, false]);
    t = 999;
    expect(r.allow()).toBe(false);
    t = 1000;
    expect([r.allow(), r.allow(), r.allow()]).toEqual([true, true, false]);
  });
});

describe("InputRelay", () => {
  it("ten moves within 8 ms become one inject with the last", async () => {
    const h = await session();
    const input = h.peer().channel("input");
    const t0 = h.clock.t;
    for (let i = 0; i < 10; i++) {
      input.remote_send({ type: "mouse_move", x: i / 10, y: 0.5 });
      if (i % 3 === 2) await h.clock.advance(2);
    }
    expect(injected(h)).toEqual([]);
    // A running timer is not restarted: the first move waits at most 8 ms.
    await h.clock.advance(t0 + 8 - h.clock.t);
    expect(injected(h)).toEqual([{ type: "mouse_move", x: 0.9, y: 0.5 }]);
    await h.clock.advance(50);
    expect(injected(h).length).toBe(1);
  });

  it("a button event 2 ms after a move flushes the move first and cancels the timer", async () => {
    const h = await session();
    const input = h.peer().channel("input");
    input.remote_send({ type: "mouse_move", x: 0.3, y: 0.3 });
    await h.clock.advance(2);
    input.remote_send({ type: "mouse_down", button: "left", x: 0.3, y: 0.3 });
    expect(injected(h)).toEqual([
      { type: "mouse_move", x: 0.3, y: 0.3 },
      { type: "mouse_down", button: "left", x: 0.3, y: 0.3 },
    ]);
    expect(h.c.input.move_timer).toBeNull();
    await h.clock.advance(20);
    expect(injected(h).length).toBe(2);
  });

  describe("wheel events merge like moves", () => {
    const wheel = (deltaY: unknown, x = 0.5, deltaX: unknown = 0) => ({ type: "mouse_wheel", deltaX, deltaY, x, y: 0.5 });
    const mv = (x: number) => ({ type: "mouse_move", x, y: 0.5 });
    const down = { type: "mouse_down", button: "left", x: 0.5, y: 0.5 };
    // events sent within one flush delay; what reaches inject_input
    const rows: Array<[string, unknown[], unknown[]]> = [
      ["a trackpad's small deltas become one event with their sum, at the last position", Array.from({ length: 10 }, (_, i) => wheel(2, i / 10)), [wheel(20, 0.9)]],
      ["both axes are summed", [wheel(3, 0.5, -1), wheel(4, 0.5, -2)], [wheel(7, 0.5, -3)]],
      ["a press between two wheels keeps its place", [wheel(1), down, wheel(2)], [wheel(1), down, wheel(2)]],
      ["moves and wheels alternate in order", [mv(0.1), mv(0.2), wheel(1), wheel(1), mv(0.3)], [mv(0.2), wheel(2), mv(0.3)]],
      ["a delta that is no number is not summed: both go, for the native side to judge", [wheel(1), wheel("2")], [wheel(1), wheel("2")]],
      ["a sum past what JSON carries is not made", [wheel(Number.MAX_VALUE), wheel(Number.MAX_VALUE)], [wheel(Number.MAX_VALUE), wheel(Number.MAX_VALUE)]],
    ];
    it.each(rows)("%s", async (_, sent, expected) => {
      const h = await session();
      const input = h.peer().channel("input");
      for (const e of sent) input.remote_send(e);
      await h.clock.advance(8);
      expect(injected(h)).toEqual(expected);
    });

    it("the first wheel waits at most 8 ms, and the next one starts a fresh merge", async () => {
      const h = await session();
      const input = h.peer().channel("input");
      input.remote_send(wheel(1));
      await h.clock.advance(7);
      input.remote_send(wheel(1));
      expect(injected(h)).toEqual([]);
      await h.clock.advance(1);
      expect(injected(h)).toEqual([wheel(2)]);
      input.remote_send(wheel(5));
      await h.clock.advance(8);
      expect(injected(h)).toEqual([wheel(2), wheel(5)]);
    });
  });

  it.each([
    ["binary", new ArrayBuffer(4)],
    ["not JSON", "{oops"],
  ])("drops a %s message silently", async (_, data) => {
    const h = await session();
    h.peer().channel("input").remote_send(data);
    await h.clock.advance(20);
    expect(injected(h)).toEqual([]);
    expect(h.c.input_error.value).toBeNull();
  });

  it("keeps the first failure until dismissed and refreshes permissions after each", async () => {
    let n = 0;
    let perms_fail = false;
    const h = await session((h) => {
      h.bridge.on("inject_input", () => {
        throw `거부 ${++n}`;
      });
      h.bridge.on("get_permissions", () => {
        if (perms_fail) throw "no";
        return { screen: true, input: n === 0, applicable: true };
      });
    });
    expect(h.c.permissions.value).toEqual({ screen: true, input: true, applicable: true });
    const input = h.peer().channel("input");
    input.remote_send({ type: "key_down", code: "KeyA" });
    await flush();
    expect(h.c.input_error.value).toBe("거부 1");
    expect(h.c.permissions.value).toEqual({ screen: true, input: false, applicable: true });
    perms_fail = true;
    input.remote_send({ type: "key_up", code: "KeyA" });
    await flush();
    expect(h.c.input_error.value).toBe("거부 1");
    expect(h.c.permissions.value).toEqual({ screen: true, input: false, applicable: true });
    h.c.dismiss_input_error();
    expect(h.c.input_error.value).toBeNull();
    input.remote_send({ type: "key_down", code: "KeyB" });
    await flush();
    expect(h.c.input_error.value).toBe("거부 3");
  });
});

describe("InputRelay under a flood", () => {
  afterEach(() => vi.restoreAllMocks());

  /** A native side that answers only when told to, counting the calls it holds. */
  function slow_native(h: Harness) {
    const waiting: Array<() => void> = [];
    const n = { outstanding: 0, most: 0 };
    h.bridge.on("inject_input", () => {
      n.outstanding++;
      n.most = Math.max(n.most, n.outstanding);
      return new Promise<null>((resolve) =>
        waiting.push(() => {
          n.outstanding--;
          resolve(null);
        }),
      );
    });
    /** Answers every call, including those posted meanwhile, until none is left. */
    const drain = async () => {
      while (waiting.length > 0) {
        for (const answer of waiting.splice(0)) answer();
        await flush();
      }
    };
    return { n, drain };
  }

  const text = (n: number) => ({ type: "text", text: "가", n });
  const key = (type: string, code: string, n: number) => ({
    type,
    key: code.slice(3).toLowerCase(),
    code,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    n,
  });
  const move = (n: number) => ({ type: "mouse_move", x: (n % 100) / 100, y: 0.5, n });
  const letter = (i: number) => `Key${String.fromCharCode(65 + (i % 26))}`;

  type Ev = Record<string, unknown>;
  type End = ((h: Harness) => void) | null;
  const texts = () => Array.from({ length: 10_000 }, (_, i) => text(i));
  const rows: Array<{ name: string; events: () => Ev[]; teardown: End; dropped: number }> = [
    { name: "10,000 text events", events: texts, teardown: null, dropped: 10_000 - MAX_IN_FLIGHT - MAX_BACKLOG },
    {
      // The first text shifts the pairs, so the bound falls between a key_down and its key_up.
      name: "10,000 key events in down/up pairs",
      events: () => [text(0), ...Array.from({ length: 9_999 }, (_, i) => key(i % 2 ? "key_up" : "key_down", letter(i >> 1), i + 1))],
      teardown: null,
      dropped: 10_000 - MAX_IN_FLIGHT - MAX_BACKLOG - 1,
    },
    {
      name: "text and keys with mouse moves mixed in",
      events: () =>
        Array.from({ length: 10_000 }, (_, i) => (i % 3 === 0 ? move(i) : i % 3 === 1 ? text(i) : key(i % 2 ? "key_up" : "key_down", "KeyQ", i))),
      teardown: null,
      dropped: -1,
    },
    {
      // More keys held than can be followed: the ones beyond go with their releases, the rest come up.
      name: "100 different keys held, a flood, then every release",
      events: () => [
        ...Array.from({ length: 100 }, (_, i) => key("key_down", `Key${i}`, i)),
        ...Array.from({ length: 10_000 }, (_, i) => text(100 + i)),
        ...Array.from({ length: 100 }, (_, i) => key("key_up", `Key${i}`, 10_100 + i)),
      ],
      teardown: null,
      dropped: -1,
    },
    // At teardown the backlog goes too: everything but the calls already made.
    { name: "10,000 text events, then 즉시 종료", events: texts, teardown: (h) => h.c.end_session(), dropped: 10_000 - MAX_IN_FLIGHT },
    { name: "10,000 text events, then the supporter leaves", events: texts, teardown: (h) => h.socket().server_send({ type: "peer_left" }), dropped: 10_000 - MAX_IN_FLIGHT },
    { name: "10,000 text events, then the connection is lost", events: texts, teardown: (h) => h.socket().server_close(), dropped: 10_000 - MAX_IN_FLIGHT },
  ];

  it.each(rows)("$name", async ({ events, teardown, dropped }) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const h = await session();
    const native = slow_native(h);
    const input = h.peer().channel("input");
    for (const e of events()) input.remote_send(e);
    await h.clock.advance(10);
    expect(native.n.outstanding).toBe(MAX_IN_FLIGHT);
    let before_end = injected(h).length;
    if (teardown) {
      teardown(h);
      await flush();
      before_end = injected(h).length;
      input.readyState = "open";
      input.remote_send(text(-1));
    }
    await native.drain();
    await h.clock.advance(20);
    expect(native.n.most).toBeLessThanOrEqual(MAX_IN_FLIGHT);
    const got = injected(h) as Ev[];
    if (teardown) {
      expect(got.length).toBe(before_end);
      expect(h.bridge.names()).toContain("stop_stream");
    }
    // Order kept: what arrives is a subsequence of what was sent.
    const seq = got.map((e) => e.n as number);
    expect(seq.every((n, i) => i === 0 || n > seq[i - 1])).toBe(true);
    // No key is left held by what was dropped.
    const held = new Set<unknown>();
    for (const e of got) {
      if (e.type === "key_down") held.add(e.code);
      if (e.type === "key_up") held.delete(e.code);
    }
    expect([...held]).toEqual([]);
    // One line for the burst, with its count.
    expect(warn).toHaveBeenCalledTimes(1);
    const line = String(warn.mock.calls[0][0]);
    if (dropped >= 0) expect(line).toContain(` ${dropped} `);
  });

  it("a wheel waiting behind busy calls takes in the next one", async () => {
    const h = await session();
    const native = slow_native(h);
    const input = h.peer().channel("input");
    for (let i = 0; i < MAX_IN_FLIGHT; i++) input.remote_send(text(i));
    for (let i = 0; i < 3; i++) {
      input.remote_send({ type: "mouse_wheel", deltaX: 0, deltaY: 40, x: 0.5, y: 0.5 });
      await h.clock.advance(8);
    }
    await native.drain();
    expect(injected(h).slice(MAX_IN_FLIGHT)).toEqual([{ type: "mouse_wheel", deltaX: 0, deltaY: 120, x: 0.5, y: 0.5 }]);
  });

  it("a person typing and dragging loses nothing, with no log line", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const h = await session();
    const input = h.peer().channel("input");
    const sent: Ev[] = [{ type: "mouse_down", button: "left", x: 0.1, y: 0.1, n: 0 }];
    for (let i = 1; i <= 60; i++) sent.push(move(i));
    sent.push({ type: "mouse_up", button: "left", x: 0.6, y: 0.1, n: 61 });
    for (let i = 0; i < 200; i++) sent.push(key(i % 2 ? "key_up" : "key_down", letter(i >> 1), 62 + i));
    for (const e of sent) {
      input.remote_send(e);
      await h.clock.advance(10);
    }
    expect((injected(h) as Ev[]).map((e) => e.n)).toEqual(sent.map((e) => e.n));
    expect(warn).not.toHaveBeenCalled();
  });
});

describe("FrameRelay", () => {
  async function frames(h: Harness) {
    const ch = h.peer().channel("frames");
    const stream = h.bridge.streams[0];
    return { ch, stream, acks: () => h.bridge.callsOf("frame_ack").map((c) => c.args?.congested) };
  }

  it("attaches on open: threshold, stream channel handed to attach_frame_channel", async () => {
    const h = await session();
    const { ch, stream } = await frames(h);
    expect(ch.bufferedAmountLowThreshold).toBe(65536);
    const attach = h.bridge.callsOf("attach_frame_channel");
    expect(attach.length).toBe(1);
    expect(attach[0].args?.channel).toBe(stream);
    expect(JSON.stringify(attach[0].args)).toBe('{"channel":{"__channel":1}}');
    expect((h.c.frame_relay?.stream ?? null)).toBe(stream);
  });

  it("after teardown late frames and drains send nothing", async () => {
    const h = await session();
    const { ch, stream, acks } = await frames(h);
    ch.after_send = () => (ch.bufferedAmount = 70000);
    stream.push(new ArrayBuffer(1));
    h.c.reset_peer();
    ch.readyState = "open";
    stream.push(new ArrayBuffer(1));
    ch.buffer_low();
    expect(acks()).toEqual([]);
    expect(ch.sent.length).toBe(1);
  });
});

describe("ChatRelay", () => {
  const chat_msg = (text: string, id = "m") => ({ kind: "chat", id, text, at: 1 });

  it("opens and closes the panel with the channel", async () => {
    const h = await session();
    expect(h.c.chat_open.value).toBe(true);
    h.peer().channel("chat").remote_close();
    expect(h.c.chat_open.value).toBe(false);
  });

  it("sends trimmed text as kind, id, text, at and logs it", async () => {
    const h = await session();
    const ch = h.peer().channel("chat");
    h.c.set_chat_input("  안녕하세요 \n");
    h.c.send_chat();
    expect(ch.sent.length).toBe(1);
    const wire = ch.sent[0] as string;
    expect(wire).toMatch(/^\{"kind":"chat","id":"[0-9a-z]+","text":"안녕하세요","at":\d+\}$/);
    const sent = JSON.parse(wire);
    expect(sent.at).toBe(h.clock.t);
    expect(h.c.chat_log.value).toEqual([{ id: sent.id, text: "안녕하세요", mine: true }]);
    expect(h.c.chat_input.value).toBe("");
  });

  it.each([
    ["only spaces", "   ", true],
    ["closed channel", "hello", false],
  ])("sends nothing for %s and keeps the input", async (_, text, open) => {
    const h = await session();
    const ch = h.peer().channel("chat");
    if (!open) ch.readyState = "closing";
    h.c.set_chat_input(text);
    h.c.send_chat();
    expect(ch.sent).toEqual([]);
    expect(h.c.chat_input.value).toBe(text);
  });

  it("the 6th send within a second is refused and keeps the input; it works once the oldest is 1 s old", async () => {
    const h = await session();
    const ch = h.peer().channel("chat");
    for (let i = 1; i <= 5; i++) {
      h.c.set_chat_input(`msg ${i}`);
      h.c.send_chat();
      if (i === 1) await h.clock.advance(100);
    }
    h.c.set_chat_input("sixth");
    h.c.send_chat();
    expect(ch.sent.length).toBe(5);
    expect(h.c.chat_input.value).toBe("sixth");
    await h.clock.advance(899);
    h.c.send_chat();
    expect(ch.sent.length).toBe(5);
    await h.clock.advance(1);
    h.c.send_chat();
    expect(ch.sent.length).toBe(6);
    expect(h.c.chat_input.value).toBe("");
  });

  it("cuts the input line to 500 code units", async () => {
    const h = await session();
    h.c.set_chat_input("x".repeat(600));
    expect(h.c.chat_input.value.length).toBe(500);
  });

  it("receives: 600 units cut to 500, spaces kept, empty and invalid dropped, long id cut to 64", async () => {
    const h = await session();
    const ch = h.peer().channel("chat");
    ch.remote_send(chat_msg("가".repeat(600), "a"));
    ch.remote_send(chat_msg("   ", "b"));
    ch.remote_send(chat_msg("", "c"));
    ch.remote_send({ kind: "note", id: "d", text: "x" });
    ch.remote_send({ kind: "chat", id: 5, text: "x" });
    ch.remote_send("{bad");
    ch.remote_send(new ArrayBuffer(2));
    ch.remote_send(chat_msg("<i>plain</i>", "i".repeat(80)));
    const log = h.c.chat_log.value;
    expect(log.map((m) => [m.id, m.text.length, m.mine])).toEqual([
      ["a", 500, false],
      ["b", 3, false],
      ["i".repeat(64), 12, false],
    ]);
    expect(log[1].text).toBe("   ");
  });

  const smile = "\u{1F600}";
  it.each([
    ["a pair across the cut", "a".repeat(499) + smile + "b", "a".repeat(499)],
    ["a pair just inside the cut", "a".repeat(498) + smile + "b", "a".repeat(498) + smile],
    ["600 emoji", smile.repeat(600), smile.repeat(250)],
    ["a pair right after the cut", "a".repeat(500) + smile, "a".repeat(500)],
  ])("the chat cut counts UTF-16 code units, never splitting a pair: %s", async (_, text, cut) => {
    const h = await session();
    const ch = h.peer().channel("chat");
    ch.remote_send(chat_msg(text, smile.repeat(70)));
    const got = last(h.c.chat_log.value);
    expect(got?.text).toBe(cut);
    expect(got?.text.length).toBeLessThanOrEqual(500);
    expect(got?.id).toBe(smile.repeat(32));
    h.c.set_chat_input(text);
    expect(h.c.chat_input.value).toBe(cut);
    h.c.send_chat();
    expect(JSON.parse(last(ch.sent) as string).text).toBe(cut);
  });

  it.each([
    ["즉시 종료", (h: Harness) => h.c.end_session()],
    ["the supporter leaves", (h: Harness) => h.socket().server_send({ type: "peer_left" })],
  ])("a message whose session ends (%s) before the window says it is unfocused shows no toast", async (_, end) => {
    const h = await session();
    const answer = deferred<boolean>();
    const win = h.bridge.currentWindow();
    win.isFocused = () => answer.promise;
    h.bridge.clear();
    h.peer().channel("chat").remote_send(chat_msg("늦은 메시지"));
    await flush();
    end(h);
    await flush();
    answer.resolve(false);
    await flush();
    expect(h.bridge.callsOf("show_chat_toast")).toEqual([]);
    expect(h.bridge.attention).toEqual([]);
    // The message itself is in the log, which outlives the peer.
    expect(last(h.c.chat_log.value)?.text).toBe("늦은 메시지");
  });

  it("a session that ends while the toast is being shown asks no attention after it", async () => {
    const h = await session();
    h.bridge.focused = false;
    const shown = deferred<null>();
    h.bridge.on("show_chat_toast", () => shown.promise);
    h.peer().channel("chat").remote_send(chat_msg("x"));
    await flush();
    h.c.end_session();
    shown.resolve(null);
    await flush();
    expect(h.bridge.attention).toEqual([]);
    const names = h.bridge.names();
    expect(names.lastIndexOf("hide_chat_toast")).toBeGreaterThan(names.indexOf("show_chat_toast"));
  });

  it("the 21st message within a second is dropped with no log entry and no toast", async () => {
    const h = await session();
    h.bridge.focused = false;
    const ch = h.peer().channel("chat");
    for (let i = 0; i < 21; i++) ch.remote_send(chat_msg(`t${i}`, `id${i}`));
    await flush();
    expect(h.c.chat_log.value.length).toBe(20);
    expect(h.bridge.callsOf("show_chat_toast").length).toBe(20);
    expect(last(h.c.chat_log.value)?.id).toBe("id19");
  });

  it("keeps the last 100 messages", async () => {
    const h = await session();
    const ch = h.peer().channel("chat");
    for (let i = 0; i < 101; i++) {
      ch.remote_send(chat_msg(`t${i}`, `id${i}`));
      if (i % 20 === 19) await h.clock.advance(1000);
    }
    const log = h.c.chat_log.value;
    expect(log.length).toBe(100);
    expect([log[0].id, log[99].id]).toEqual(["id1", "id100"]);
  });

  it.each([
    [true, false, false],
    [true, true, true],
    [false, false, true],
    [false, true, true],
  ])("focused %s, minimised %s: toast %s", async (focused, minimized, toast) => {
    const h = await session();
    Object.assign(h.bridge, { focused, minimized });
    h.bridge.clear();
    h.peer().channel("chat").remote_send(chat_msg("도착"));
    await flush();
    expect(h.bridge.log).toEqual(toast ? ["show_chat_toast", "attention:critical"] : []);
    if (toast) expect(h.bridge.callsOf("show_chat_toast")[0].args).toEqual({ text: "도착" });
  });

  it("a failing toast still logs the message and asks no attention", async () => {
    const h = await session((h) => h.bridge.fail("show_chat_toast", "no toast"));
    h.bridge.focused = false;
    h.peer().channel("chat").remote_send(chat_msg("x"));
    await flush();
    expect(h.c.chat_log.value.length).toBe(1);
    expect(h.bridge.attention).toEqual([]);
  });

  it("the log survives teardown and is cleared with the input by the next 지원 받기", async () => {
    const h = await session();
    h.peer().channel("chat").remote_send(chat_msg("x"));
    h.c.set_chat_input("draft");
    h.socket().server_send({ type: "peer_left" });
    await flush();
    expect([h.c.chat_log.value.length, h.c.chat_input.value]).toEqual([1, "draft"]);
    h.c.start_session();
    expect([h.c.chat_log.value.length, h.c.chat_input.value]).toEqual([0, ""]);
  });

  it.each([
    [[0.5], 0, "iiiiiiii0"],
    [[0, 0.999999], 35, "0z0z0z0zz"],
    [[0.1], 1_700_000_000_000, "33333333" + (1_700_000_000_000).toString(36)],
  ])("chat id from random %j at %i is %s", (seq, now, expected) => {
    let i = 0;
    expect(chatId(() => seq[i++ % seq.length], now)).toBe(expected);
  });
});

describe("OverlayRelay", () => {
  const pen = (n: number) => ({ kind: "laser", x: n / 1000, y: 0.5, color: "#ff0000" });
  const emitted = (h: Harness) => h.bridge.emitted.map((e) => [e.label, e.event, e.payload]);

  it("the first message opens the overlay on the monitor selected then, and reaches it 120 ms later", async () => {
    const h = await join_request(
      await started((h) =>
        h.bridge.on("get_monitors", () => [
          { id: 0, name: "", left: 0, top: 0, width: 800, height: 600, is_primary: true },
          { id: 1, name: "", left: 800, top: 0, width: 800, height: 600, is_primary: false },
        ]),
      ),
    );
    // The picker is open until the approval; the overlay uses the value of that moment.
    h.c.select_monitor(1);
    h.c.approve_join();
    await flush();
    for (const ch of h.peer().channels) ch.remote_open();
    const tools = h.peer().channel("tools");
    tools.remote_send(pen(1));
    tools.remote_send(pen(2));
    tools.remote_send(pen(3));
    await flush();
    expect(h.bridge.callsOf("show_overlay").map((c) => c.args)).toEqual([{ monitorId: 1 }]);
    await h.clock.advance(119);
    expect(emitted(h)).toEqual([]);
    await h.clock.advance(1);
    expect(emitted(h)).toEqual([
      ["overlay", "pen", pen(1)],
      ["overlay", "pen", pen(2)],
      ["overlay", "pen", pen(3)],
    ]);
    tools.remote_send(pen(4));
    await flush();
    expect(emitted(h).length).toBe(4);
    expect(h.bridge.callsOf("show_overlay").length).toBe(1);
  });

  describe("hands the overlay the pen event it reads, trimmed", () => {
    const pts = (n: number, extra = {}) => Array.from({ length: n }, (_, i) => ({ x: (i % 10) / 10, y: 0.5, ...extra }));
    const stroke = { kind: "stroke", id: "s", color: "#00ff00", width: 4 };
    // sent; what the overlay receives
    const rows: Array<[string, unknown, unknown]> = [
      ["a laser as it is", { kind: "laser", x: 0.5, y: 0.25, color: "#ff0000" }, { kind: "laser", x: 0.5, y: 0.25, color: "#ff0000" }],
      ["members the overlay does not read dropped", { kind: "undo", junk: "x".repeat(10_000) }, { kind: "undo" }],
      ["a stroke's points past the 512th dropped, their extras too", { ...stroke, points: pts(2000, { t: 9, pad: "y".repeat(50) }) }, { ...stroke, points: pts(MAX_POINTS_PER_EVENT) }],
      ["an id cut as the overlay cuts it", { ...stroke, id: "i".repeat(100), points: pts(1) }, { ...stroke, id: "i".repeat(MAX_ID_UNITS), points: pts(1) }],
      ["a bad point kept bad, in its place", { ...stroke, points: [{ x: 0.1, y: 0.1 }, { x: "0.2", y: 0.2 }, 7] }, { ...stroke, points: [{ x: 0.1, y: 0.1 }, { x: null, y: 0.2 }, null] }],
      ["a colour too long to be one left out", { kind: "laser", x: 0.5, y: 0.5, color: "#ff0000ff" }, { kind: "laser", x: 0.5, y: 0.5 }],
      ["a short colour the overlay refuses passed on", { kind: "laser", x: 0.5, y: 0.5, color: "red" }, { kind: "laser", x: 0.5, y: 0.5, color: "red" }],
      ["an unknown kind as nothing", { kind: "pen_move", big: "z".repeat(10_000) }, null],
      ["no object as nothing", [1, 2, 3], null],
    ];

    it.each(rows)("%s", async (_, sent, received) => {
      const h = await session();
      h.peer().channel("tools").remote_send(sent);
      await h.clock.advance(120);
      expect(h.bridge.emitted.map((e) => e.payload)).toEqual([received]);
    });

    it.each(rows)("%s: the overlay draws the same from it", (_, sent) => {
      const raw = createOverlayState();
      const trimmed = createOverlayState();
      const seed = { kind: "stroke", id: "s", color: "#123456", width: 2, points: pts(3) };
      for (const s of [raw, trimmed]) apply_pen_event(s, seed);
      expect(apply_pen_event(trimmed, trimPenEvent(sent))).toBe(apply_pen_event(raw, sent));
      expect(trimmed).toEqual(raw);
    });
  });

  it("emits one at a time: the next waits for the previous emit", async () => {
    const h = await session();
    const pending: Array<() => void> = [];
    h.bridge.emitHandler = () => new Promise<void>((r) => pending.push(r));
    const tools = h.peer().channel("tools");
    tools.remote_send(pen(1));
    tools.remote_send(pen(2));
    await h.clock.advance(120);
    expect(h.bridge.emitted.length).toBe(1);
    pending[0]();
    await flush();
    expect(h.bridge.emitted.length).toBe(2);
  });

  it.each([
    ["show_overlay", (h: Harness) => h.bridge.fail("show_overlay", "창 없음")],
    ["pen emit", (h: Harness) => (h.bridge.emitHandler = () => Promise.reject("창 없음"))],
  ])("after a failing %s, messages are dropped for 3000 ms, then the next opens again", async (_, breakit) => {
    const h = await session();
    breakit(h);
    const tools = h.peer().channel("tools");
    tools.remote_send(pen(1));
    await h.clock.advance(120);
    expect(h.c.status.value).toBe("화면 표시를 열지 못했습니다: 창 없음");
    expect(h.c.overlay.overlay_shown).toBe(false);
    const shows = h.bridge.callsOf("show_overlay").length;
    h.bridge.on("show_overlay", () => null);
    h.bridge.emitHandler = null;
    const failed_at = h.c.overlay.overlay_backoff_until - 3000;
    await h.clock.advance(failed_at + 2999 - h.clock.t);
    tools.remote_send(pen(2));
    await flush();
    expect(h.bridge.callsOf("show_overlay").length).toBe(shows);
    await h.clock.advance(1);
    tools.remote_send(pen(3));
    await h.clock.advance(120);
    expect(h.bridge.callsOf("show_overlay").length).toBe(shows + 1);
    expect(last(h.bridge.emitted)?.payload).toEqual(pen(3));
  });

  it("drops binary and non-JSON messages; allows 240 per second", async () => {
    const h = await session();
    const tools = h.peer().channel("tools");
    tools.remote_send(new ArrayBuffer(3));
    tools.remote_send("{x");
    for (let i = 0; i < 240; i++) tools.remote_send(pen(i));
    await h.clock.advance(120);
    // The two bad ones counted too.
    expect(h.bridge.emitted.length).toBe(238);
    await h.clock.advance(1000);
    tools.remote_send(pen(999));
    await flush();
    expect(last(h.bridge.emitted)?.payload).toEqual(pen(999));
  });

  it("a show_overlay answering after teardown is hidden again and its event never sent", async () => {
    let release!: () => void;
    const h = await session((h) => h.bridge.on("show_overlay", () => new Promise<null>((r) => (release = () => r(null)))));
    h.peer().channel("tools").remote_send(pen(1));
    await flush();
    h.c.reset_peer();
    h.bridge.clear();
    release();
    await h.clock.advance(200);
    expect(h.bridge.names()).toEqual(["hide_overlay"]);
    expect(h.bridge.emitted).toEqual([]);
    expect(h.c.overlay.overlay_shown).toBe(false);
  });
});
