// The chat with the supporter: its log, which scrolls with the keyboard too, and the input row.
import { useLayoutEffect, useRef } from "preact/hooks";
import { Button } from "./Button";
import { SUPPORTER } from "./announce";
import type { SessionView } from "./session/types";

interface Props {
  view: SessionView;
}

export const CHAT_LOG_NAME = "채팅 기록";
export const CHAT_INPUT_NAME = "지원자에게 보낼 메시지";

export function ChatPanel({ view }: Props) {
  if (!view.chat_open.value) return null;
  return <ChatBody view={view} />;
}

function ChatBody({ view }: Props) {
  const log = view.chat_log.value;
  const input = view.chat_input.value;
  const logRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);

  // Keep the newest message in sight, also when the panel reappears with an old log.
  useLayoutEffect(() => {
    const el = logRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [log]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Enter") return;
    // While an IME is composing, Enter only commits the syllable; sending then would leave it behind.
    if (e.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    view.send_chat();
  };

  return (
    <section class="chat-panel" aria-labelledby="chat-label">
      <div class="section-label" id="chat-label">
        채팅
      </div>
      {/* Focusable so that arrow keys scroll it; the supporter's messages are read by the window's own
          live region, so the log itself stays quiet and nothing is read twice. */}
      <div class="chat-log" ref={logRef} role="log" aria-live="off" aria-label={CHAT_LOG_NAME} tabIndex={0}>
        {log.length === 0 ? (
          <div class="chat-empty">지원자와 대화를 주고받을 수 있습니다.</div>
        ) : (
          log.map((m) => (
            <div key={m.id} class={m.mine ? "chat-row mine" : "chat-row theirs"}>
              <div class="who">{m.mine ? "나" : SUPPORTER}</div>
              {/* An isolate: whatever the text holds cannot reorder what stands around it. */}
              <div class="bubble" dir="auto">
                {m.text}
              </div>
            </div>
          ))
        )}
      </div>
      <div class="chat-input-row">
        <input
          class="chat-input"
          type="text"
          maxLength={500}
          placeholder="메시지 입력"
          aria-label={CHAT_INPUT_NAME}
          ref={inputRef}
          value={input}
          onInput={(e) => view.set_chat_input((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={onKeyDown}
        />
        {/* Back to the input after a send: the pressed button is disabled now that the line is empty. */}
        <Button
          kind="primary"
          disabled={input.trim() === ""}
          onClick={() => {
            view.send_chat();
            inputRef.current?.focus();
          }}
        >
          전송
        </Button>
      </div>
    </section>
  );
}
