// Chat messages from the supporter, at any pace and in any shape: the log keeps its limits, a cut never
// leaves half a character, the receive limit holds, and a toast shows only what was logged and only
// while the main window is not in front.
import fc from "fast-check";
import { describe } from "vitest";
import { CHAT_ID_LIMIT, CHAT_LOG_LENGTH, CHAT_TEXT_LIMIT, ChatRelay } from "../main/session/chat-relay";
import { FakeDataChannel, flush } from "../main/session/testing/fakes";
import { FakeBridge } from "../shared/fake";
import { fuzzIt, hostileText, wireText } from "./fuzz";

const chatShape = fc.oneof(
  fc.record(
    {
      kind: fc.constantFrom("chat", "Chat", "pen"),
      id: fc.oneof(hostileText(80), fc.anything()),
      text: fc.oneof(hostileText(40), fc.string({ minLength: 490, maxLength: 620 }), fc.constant("😀".repeat(501)), fc.anything()),
      at: fc.anything(),
    },
    { requiredKeys: ["kind"] },
  ),
  fc.anything(),
);

const step = fc.record({
  data: wireText(chatShape),
  gap: fc.oneof(fc.constant(0), fc.integer({ min: 0, max: 120 }), fc.integer({ min: 0, max: 1500 })),
  focused: fc.boolean(),
  minimized: fc.boolean(),
});

describe("chat receive", () => {
  fuzzIt(
    "keeps the log within its limits and toasts only what it logged",
    "chat",
    () =>
      fc.asyncProperty(fc.array(step, { maxLength: 60 }), async (steps) => {
        const bridge = new FakeBridge();
        let now = 1_700_000_000_000;
        const chat = new ChatRelay({ bridge, now: () => now, random: () => 0.5 });
        // A toast belongs to a session that stands: the channel stays attached throughout.
        chat.attach(new FakeDataChannel("chat"));
        const logged: number[] = [];
        const sent: Array<{ text: string; toast: boolean }> = [];
        for (const s of steps) {
          now += s.gap;
          bridge.focused = s.focused;
          bridge.minimized = s.minimized;
          const before = chat.chat_log.value.length;
          const last = chat.chat_log.value[before - 1];
          chat.receive(s.data);
          await flush(1);
          const log = chat.chat_log.value;
          if (log.length > CHAT_LOG_LENGTH) throw new Error(`log of ${log.length}`);
          const entry = log[log.length - 1];
          if (entry === last) continue;
          logged.push(now);
          sent.push({ text: entry.text, toast: !s.focused || s.minimized });
          if (entry.mine) throw new Error("a received message counted as mine");
          const original = typeof s.data === "string" ? (JSON.parse(s.data) as { text: string; id: string }) : null;
          if (!original) throw new Error("logged a message that was not text");
          if (!original.text.startsWith(entry.text) || !original.id.startsWith(entry.id)) throw new Error("not a prefix");
          if (entry.text.length === 0 || entry.text.length > CHAT_TEXT_LIMIT) throw new Error("text length");
          if (entry.id.length > CHAT_ID_LIMIT) throw new Error("id length");
          // A cut ends on a whole character.
          for (const [cut, whole] of [
            [entry.text, original.text],
            [entry.id, original.id],
          ]) {
            if (cut.length < whole.length && /[\ud800-\udbff]$/.test(cut) && /^[\udc00-\udfff]/.test(whole.slice(cut.length)))
              throw new Error("a cut split a surrogate pair");
          }
        }
        for (let i = 20; i < logged.length; i++) {
          if (logged[i] - logged[i - 20] < 1000) throw new Error("more than 20 messages logged within a second");
        }
        const toasts = bridge.calls.filter((c) => c.name === "show_chat_toast").map((c) => (c.args as { text: string }).text);
        const expected = sent.filter((m) => m.toast).map((m) => m.text);
        if (JSON.stringify(toasts) !== JSON.stringify(expected)) throw new Error(`toasts ${toasts.length}, expected ${expected.length}`);
      }),
      [
        [[{ data: JSON.stringify({ kind: "chat", id: "a", text: "‮원격‬지원 ⁧김⁩‏철수" }), gap: 0, focused: false, minimized: false }]],
        [[{ data: JSON.stringify({ kind: "chat", id: "a", text: "😀".repeat(501) }), gap: 0, focused: true, minimized: true }]],
    ],
  );
});
