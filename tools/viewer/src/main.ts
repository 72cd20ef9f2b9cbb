// The viewer page: join form, the shared screen, input, tools, chat, stats,
// and a read-only hook on window for browser tests.
import { makeChat, parseChat, type ChatEntry } from "./chat.js";
import {
  keyAction, keyEvent, mouseButton, mouseMove, MoveFilter, normalisedPoint, textEvent, wheel, type Point, type RemoteInputEvent,
} from "./input.js";
import { Painter, type PaintRecord } from "./painter.js";
import { ViewerSession, type ViewerState } from "./session.js";
import { StreamStats } from "./stats.js";
import { Annotations, clampWidth, isColor, laser, StrokeBuilder, strokeId, type PenEvent } from "./tools.js";

type Tool = "control" | "pen" | "laser";

const PAINT_LOG_LIMIT = 300;
/** Arrival time and size of each frame message, for rate measurements (two numbers each). */
const ARRIVAL_LOG_LIMIT = 400_000;
const CHAT_LOG_LIMIT = 100;
const STROKE_FLUSH_MS = 30;
const LASER_MIN_MS = 30;

const $ = <T extends HTMLElement>(id: string) => {
  const el = document.getElementById(id);
  if (!el) throw new Error(`missing #${id}`);
  return el as T;
};

interface Config {
  signalPort: number;
  signalPath: string;
}

async function loadConfig(): Promise<string> {
  const params = new URLSearchParams(location.search);
  const given = params.get("signal");
  if (given) return given;
  let cfg: Config = { signalPort: 43128, signalPath: "/ws" };
  try {
    const res = await fetch("config.json", { cache: "no-store" });
    if (res.ok) cfg = { ...cfg, ...((await res.json()) as Partial<Config>) };
  } catch {
    // A page opened from elsewhere falls back to the default port.
  }
  const host = location.hostname.includes(":") ? `[${location.hostname}]` : location.hostname || "127.0.0.1";
  return `ws://${host}:${cfg.signalPort}${cfg.signalPath}`;
}

async function start(): Promise<void> {
  const params = new URLSearchParams(location.search);
  const signalUrl = await loadConfig();

  const screen = $<HTMLCanvasElement>("screen");
  const annotationsCanvas = $<HTMLCanvasElement>("annotations");
  const keySink = $<HTMLTextAreaElement>("key-sink");
  const codeInput = $<HTMLInputElement>("code-input");
  const nameInput = $<HTMLInputElement>("name-input");
  const orgInput = $<HTMLInputElement>("org-input");
  const joinButton = $<HTMLButtonElement>("join-button");
  const leaveButton = $<HTMLButtonElement>("leave-button");
  const statusEl = $("status");
  const chatLogEl = $("chat-log");
  const chatInput = $<HTMLInputElement>("chat-input");
  const penColor = $<HTMLInputElement>("pen-color");
  const penWidth = $<HTMLSelectElement>("pen-width");
  const textInput = $<HTMLInputElement>("text-input");

  const stats = new StreamStats();
  const paintLog: PaintRecord[] = [];
  const arrivals: number[] = [];
  // Measurements wait here for a paint instead of polling the whole log.
  const paintWaiters = new Set<(rec: PaintRecord) => boolean>();
  const chatLog: ChatEntry[] = [];
  const errors = { parse: 0, decode: 0, lastError: "" };
  const counts = { keyMessages: 0, deltaMessages: 0, keyFrames: 0, sizeChanges: 0, inputSent: 0, toolsSent: 0 };
  let firstMessage: Omit<PaintRecord, "paintedAt"> | null = null;
  let lastFrameSize: { width: number; height: number } | null = null;
  let tool: Tool = "control";
  const recordLimit = Math.max(0, Math.min(1000, Number(params.get("record") ?? 0) || 0));
  const recorded: Uint8Array[] = [];

  const painter = new Painter(screen, {
    arrived(msg, at) {
      const newFrame = stats.arrived(at, msg.bytes, msg.key, msg.width, msg.height);
      if (newFrame && msg.key) counts.keyFrames++;
      if (msg.key) counts.keyMessages++;
      else counts.deltaMessages++;
      if (!firstMessage) {
        firstMessage = {
          seq: 1, key: msg.key, width: msg.width, height: msg.height,
          tiles: msg.tiles.map((t) => [t.x, t.y, t.w, t.h]), bytes: msg.bytes, newFrame, arrivedAt: at,
        };
      }
      return newFrame;
    },
    painted(rec) {
      stats.painted(rec.arrivedAt, rec.paintedAt);
      paintLog.push(rec);
      if (paintLog.length > PAINT_LOG_LIMIT) paintLog.shift();
      for (const w of [...paintWaiters]) if (w(rec)) paintWaiters.delete(w);
    },
    sized(width, height) {
      lastFrameSize = { width, height };
      counts.sizeChanges++;
      resizeAnnotations();
    },
    failed(kind, why) {
      errors[kind]++;
      errors.lastError = `${kind}: ${why}`;
    },
  });

  const onFrame = (data: ArrayBuffer | string, at: number) => {
    if (typeof data === "string") {
      errors.parse++;
      errors.lastError = "parse: text message on frames";
      return;
    }
    if (recorded.length < recordLimit) recorded.push(new Uint8Array(data.slice(0)));
    if (arrivals.length < ARRIVAL_LOG_LIMIT) arrivals.push(at, data.byteLength);
    painter.push(data, at);
  };

  const session = new ViewerSession(signalUrl, {
    state(state, status) {
      showState(state, status);
    },
    frame: onFrame,
    chat(data) {
      const entry = parseChat(data);
      if (entry) addChat(entry);
    },
    channels() {
      document.body.dataset.channels = Object.entries(session.channelStates).map(([k, v]) => `${k}:${v}`).join(" ");
    },
  });

  function showState(state: ViewerState, status: string): void {
    document.body.dataset.state = state;
    statusEl.textContent = status;
    const busy = state === "connecting" || state === "pending" || state === "approved" || state === "live";
    joinButton.disabled = busy;
    leaveButton.disabled = !busy;
    if (state === "ended" || state === "rejected") {
      annotations.apply({ kind: "clear" });
      renderAnnotations();
    }
  }

  // --- join form
  codeInput.value = params.get("code") ?? "";
  if (params.get("name")) nameInput.value = params.get("name")!;
  if (params.get("org")) orgInput.value = params.get("org")!;
  $("join-form").addEventListener("submit", (ev) => {
    ev.preventDefault();
    const code = codeInput.value.replace(/\D/g, "");
    if (code.length !== 8) {
      session.refuse("접속 코드는 숫자 8자리입니다.");
      return;
    }
    painter.reset();
    session.join(code, nameInput.value.trim() || "지원자", orgInput.value.trim() || "Vistelo 지원팀");
  });
  leaveButton.addEventListener("click", () => session.leave());

  // --- input on the screen canvas
  const moves = new MoveFilter();
  const pointAt = (ev: { clientX: number; clientY: number }): Point => normalisedPoint(ev.clientX, ev.clientY, screen.getBoundingClientRect());
  const sendInput = (ev: RemoteInputEvent) => {
    if (session.send("input", JSON.stringify(ev))) counts.inputSent++;
  };
  const sendTool = (ev: PenEvent) => {
    annotations.apply(ev);
    renderAnnotations();
    if (session.send("tools", JSON.stringify(ev))) counts.toolsSent++;
  };

  let stroke: StrokeBuilder | null = null;
  let strokeTimer: number | null = null;
  let lastLaser = 0;
  const flushStroke = () => {
    strokeTimer = null;
    const ev = stroke?.take();
    if (ev) sendTool(ev);
  };

  screen.addEventListener("contextmenu", (ev) => ev.preventDefault());
  screen.addEventListener("pointerdown", (ev) => {
    ev.preventDefault();
    screen.setPointerCapture(ev.pointerId);
    keySink.focus({ preventScroll: true });
    const p = pointAt(ev);
    if (tool === "control") {
      sendInput(mouseMove(p));
      sendInput(mouseButton("mouse_down", p, ev.button));
    } else if (tool === "pen" && ev.button === 0) {
      const color = isColor(penColor.value) ? penColor.value : "#ff3b30";
      stroke = new StrokeBuilder(strokeId(Date.now()), color, clampWidth(Number(penWidth.value)));
      stroke.add(p);
      flushStroke();
    }
  });
  screen.addEventListener("pointermove", (ev) => {
    const p = pointAt(ev);
    if (tool === "control") {
      if (moves.accept(p)) sendInput(mouseMove(p));
    } else if (tool === "pen" && stroke) {
      stroke.add(p);
      if (strokeTimer === null) strokeTimer = window.setTimeout(flushStroke, STROKE_FLUSH_MS);
    } else if (tool === "laser") {
      const now = performance.now();
      if (now - lastLaser >= LASER_MIN_MS) {
        lastLaser = now;
        sendTool(laser(p, isColor(penColor.value) ? penColor.value : "#ff3b30"));
      }
    }
  });
  const endPointer = (ev: PointerEvent) => {
    const p = pointAt(ev);
    if (tool === "control" && ev.type === "pointerup") sendInput(mouseButton("mouse_up", p, ev.button));
    if (tool === "pen" && stroke) {
      if (strokeTimer !== null) window.clearTimeout(strokeTimer);
      flushStroke();
      stroke = null;
    }
  };
  screen.addEventListener("pointerup", endPointer);
  screen.addEventListener("pointercancel", endPointer);
  screen.addEventListener("pointerleave", () => {
    if (tool === "laser") sendTool({ kind: "laser_hide" });
  });
  screen.addEventListener(
    "wheel",
    (ev) => {
      if (tool !== "control") return;
      ev.preventDefault();
      sendInput(wheel(pointAt(ev), ev.deltaX, ev.deltaY, ev.deltaMode));
    },
    { passive: false },
  );

  // --- keyboard: the sink holds focus while the screen is in use
  keySink.addEventListener("keydown", (ev) => {
    const action = keyAction(ev);
    if (action.kind === "key") {
      ev.preventDefault();
      sendInput(keyEvent("key_down", ev));
    } else if (action.kind === "text") {
      ev.preventDefault();
      sendInput(textEvent(action.text));
    }
  });
  keySink.addEventListener("keyup", (ev) => {
    if (keyAction(ev).kind === "key") {
      ev.preventDefault();
      sendInput(keyEvent("key_up", ev));
    }
  });
  // Text that arrives without key events: IME compositions and pasted or inserted text.
  keySink.addEventListener("compositionend", (ev) => {
    if (ev.data) sendInput(textEvent(ev.data));
    keySink.value = "";
  });
  keySink.addEventListener("input", (ev) => {
    const ie = ev as InputEvent;
    if (!ie.isComposing && (ie.inputType === "insertText" || ie.inputType === "insertFromPaste")) {
      const text = ie.data ?? keySink.value;
      if (text) sendInput(textEvent(text));
    }
    if (!ie.isComposing) keySink.value = "";
  });
  $("text-form").addEventListener("submit", (ev) => {
    ev.preventDefault();
    if (textInput.value) sendInput(textEvent(textInput.value));
    textInput.value = "";
  });

  // --- tools
  const annotations = new Annotations();
  const actx = annotationsCanvas.getContext("2d");
  function resizeAnnotations(): void {
    const r = screen.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    annotationsCanvas.width = Math.max(1, Math.round(r.width * ratio));
    annotationsCanvas.height = Math.max(1, Math.round(r.height * ratio));
    renderAnnotations();
  }
  function renderAnnotations(): void {
    if (actx) annotations.render(actx, annotationsCanvas.width, annotationsCanvas.height);
  }
  new ResizeObserver(resizeAnnotations).observe(screen);

  const setTool = (t: Tool) => {
    if (tool === "laser" && t !== "laser") sendTool({ kind: "laser_hide" });
    tool = t;
    document.body.dataset.tool = t;
    for (const b of document.querySelectorAll<HTMLButtonElement>("[data-tool]")) b.setAttribute("aria-pressed", String(b.dataset.tool === t));
  };
  for (const b of document.querySelectorAll<HTMLButtonElement>("[data-tool]")) {
    b.addEventListener("click", () => setTool(b.dataset.tool as Tool));
  }
  $("tool-undo").addEventListener("click", () => sendTool({ kind: "undo" }));
  $("tool-clear").addEventListener("click", () => sendTool({ kind: "clear" }));
  setTool("control");

  // --- chat
  function addChat(entry: ChatEntry): void {
    chatLog.push(entry);
    if (chatLog.length > CHAT_LOG_LIMIT) chatLog.shift();
    const li = document.createElement("li");
    li.className = entry.mine ? "mine" : "theirs";
    li.dataset.mine = String(entry.mine);
    li.textContent = entry.text;
    chatLogEl.append(li);
    while (chatLogEl.children.length > CHAT_LOG_LIMIT) chatLogEl.firstElementChild?.remove();
    chatLogEl.scrollTop = chatLogEl.scrollHeight;
  }
  $("chat-form").addEventListener("submit", (ev) => {
    ev.preventDefault();
    const msg = makeChat(chatInput.value, Date.now());
    if (!msg) return;
    if (!session.send("chat", JSON.stringify(msg))) {
      statusEl.textContent = "채팅 채널이 열려 있지 않습니다.";
      return;
    }
    addChat({ id: msg.id, text: msg.text, at: msg.at, mine: true });
    chatInput.value = "";
  });

  // --- stats
  const fmt = (v: number | null, unit: string) => (v === null ? `– ${unit}` : `${Math.round(v)} ${unit}`);
  setInterval(() => {
    const s = stats.snapshot(Date.now());
    $("stat-fps").textContent = `${s.fps} fps`;
    $("stat-kbps").textContent = `${s.kbps} kbit/s`;
    $("stat-latency").textContent = `지연 ${fmt(s.latencyMedianMs, "ms")}`;
    $("stat-interval").textContent = `간격 ${fmt(s.intervalMs, "ms")}`;
  }, 500);

  // --- test hook (read-only views of the viewer's state)
  const copy = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;
  const hook = {
    version: 1,
    get state() { return session.state; },
    get status() { return session.status; },
    get code() { return session.code; },
    get tool() { return tool; },
    get stats() { return stats.snapshot(Date.now()); },
    get frames() { return stats.frames; },
    get messages() { return stats.messages; },
    get keyFrames() { return counts.keyFrames; },
    get counts() { return { ...counts }; },
    get errors() { return { ...errors }; },
    get lastFrameSize() { return lastFrameSize && { ...lastFrameSize }; },
    get firstMessage() { return firstMessage && copy(firstMessage); },
    get paintLog() { return copy(paintLog); },
    get chatLog() { return copy(chatLog); },
    get channels() { return { ...session.channelStates }; },
    get signalLog() { return copy(session.signalLog); },
    get peer() {
      const pc = session.peer;
      return pc && { connectionState: pc.connectionState, iceConnectionState: pc.iceConnectionState, signalingState: pc.signalingState };
    },
    canvas: screen,
    /** Everything above as plain data, for page.evaluate. */
    snapshot() {
      return copy({
        state: hook.state, status: hook.status, code: hook.code, tool: hook.tool, stats: hook.stats,
        frames: hook.frames, messages: hook.messages, keyFrames: hook.keyFrames, counts: hook.counts,
        errors: hook.errors, lastFrameSize: hook.lastFrameSize, firstMessage: hook.firstMessage,
        chatLog: hook.chatLog, channels: hook.channels, peer: hook.peer,
      });
    },
    /** Resolves with the time of the first paint of a message that arrived at or after `since` and,
     * when a point is given, has a tile covering it. */
    paintAfter(since: number, x?: number, y?: number): Promise<number> {
      const hit = (r: PaintRecord) =>
        r.arrivedAt >= since && (x === undefined || y === undefined ||
          r.tiles.some(([tx, ty, tw, th]) => tx <= x && x < tx + tw && ty <= y && y < ty + th));
      const seen = paintLog.find(hit);
      if (seen) return Promise.resolve(seen.paintedAt);
      return new Promise((resolve) => paintWaiters.add((r) => (hit(r) ? (resolve(r.paintedAt), true) : false)));
    },
    /** [arrivedAt, bytes] of the frame messages from the `from`-th on, in arrival order. */
    arrivals(from = 0): [number, number][] {
      const out: [number, number][] = [];
      for (let i = from * 2; i + 1 < arrivals.length; i += 2) out.push([arrivals[i], arrivals[i + 1]]);
      return out;
    },
    /** Resolves once every frame message received so far is painted. */
    idle: () => painter.idle(),
    /** The first N raw frame messages (N from ?record=N), base64. */
    recordedMessages: () => recorded.map(toBase64),
    /** The screen canvas as a PNG data URL. */
    screenPng: () => screen.toDataURL("image/png"),
    /** Only with ?test=1: paints a frame message as if it came off the channel. */
    feedFrame: params.get("test") === "1" ? (b64: string) => onFrame(fromBase64(b64).buffer as ArrayBuffer, Date.now()) : undefined,
  };
  Object.defineProperty(window, "__viewer", { value: hook, configurable: false, writable: false });

  showState("idle", session.status);
  if (params.get("autojoin") === "1" && codeInput.value) $<HTMLFormElement>("join-form").requestSubmit();
}

function toBase64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

function fromBase64(b64: string): Uint8Array {
  const s = atob(b64);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

start().catch((err: unknown) => {
  document.body.dataset.state = "error";
  const el = document.getElementById("status");
  if (el) el.textContent = `뷰어를 시작하지 못했습니다: ${String(err)}`;
});
