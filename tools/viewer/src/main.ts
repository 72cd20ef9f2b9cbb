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

/** The page's elements that the steps below use more than once. */
interface Elements {
  screen: HTMLCanvasElement;
  annotations: HTMLCanvasElement;
  keySink: HTMLTextAreaElement;
  codeInput: HTMLInputElement;
  nameInput: HTMLInputElement;
  orgInput: HTMLInputElement;
  joinButton: HTMLButtonElement;
  leaveButton: HTMLButtonElement;
  status: HTMLElement;
  chatLog: HTMLElement;
  chatInput: HTMLInputElement;
  penColor: HTMLInputElement;
  penWidth: HTMLSelectElement;
  textInput: HTMLInputElement;
}

function findElements(): Elements {
  return {
    screen: $<HTMLCanvasElement>("screen"),
    annotations: $<HTMLCanvasElement>("annotations"),
    keySink: $<HTMLTextAreaElement>("key-sink"),
    codeInput: $<HTMLInputElement>("code-input"),
    nameInput: $<HTMLInputElement>("name-input"),
    orgInput: $<HTMLInputElement>("org-input"),
    joinButton: $<HTMLButtonElement>("join-button"),
    leaveButton: $<HTMLButtonElement>("leave-button"),
    status: $("status"),
    chatLog: $("chat-log"),
    chatInput: $<HTMLInputElement>("chat-input"),
    penColor: $<HTMLInputElement>("pen-color"),
    penWidth: $<HTMLSelectElement>("pen-width"),
    textInput: $<HTMLInputElement>("text-input"),
  };
}

/** What the page counts and keeps of the stream and the chat; the test hook reads it. */
interface Observed {
  stats: StreamStats;
  paintLog: PaintRecord[];
  chatLog: ChatEntry[];
  errors: { parse: number; decode: number; lastError: string };
  counts: { keyMessages: number; deltaMessages: number; keyFrames: number; sizeChanges: number; inputSent: number; toolsSent: number };
  firstMessage: Omit<PaintRecord, "paintedAt"> | null;
  lastFrameSize: { width: number; height: number } | null;
  recordLimit: number;
  recorded: Uint8Array[];
  /** Arrival time and size of each frame message, two numbers each. */
  arrivals: number[];
  /** Measurements wait here for a paint instead of polling the whole log. */
  paintWaiters: Set<(rec: PaintRecord) => boolean>;
}

function newObserved(params: URLSearchParams): Observed {
  return {
    stats: new StreamStats(),
    paintLog: [],
    chatLog: [],
    errors: { parse: 0, decode: 0, lastError: "" },
    counts: { keyMessages: 0, deltaMessages: 0, keyFrames: 0, sizeChanges: 0, inputSent: 0, toolsSent: 0 },
    firstMessage: null,
    lastFrameSize: null,
    recordLimit: Math.max(0, Math.min(1000, Number(params.get("record") ?? 0) || 0)),
    recorded: [],
    arrivals: [],
    paintWaiters: new Set(),
  };
}

/** The pen and laser drawing over the screen, sized to it. */
interface AnnotationLayer {
  readonly annotations: Annotations;
  resize(): void;
  render(): void;
}

function createAnnotationLayer(el: Elements): AnnotationLayer {
  const annotations = new Annotations();
  const canvas = el.annotations;
  const actx = canvas.getContext("2d");
  const layer: AnnotationLayer = {
    annotations,
    resize() {
      const r = el.screen.getBoundingClientRect();
      const ratio = window.devicePixelRatio || 1;
      canvas.width = Math.max(1, Math.round(r.width * ratio));
      canvas.height = Math.max(1, Math.round(r.height * ratio));
      layer.render();
    },
    render() {
      if (actx) annotations.render(actx, canvas.width, canvas.height);
    },
  };
  new ResizeObserver(() => layer.resize()).observe(el.screen);
  return layer;
}

function createPainter(el: Elements, seen: Observed, layer: AnnotationLayer): Painter {
  const { stats, counts, errors } = seen;
  return new Painter(el.screen, {
    arrived(msg, at) {
      const newFrame = stats.arrived(at, msg);
      if (newFrame && msg.key) counts.keyFrames++;
      if (msg.key) counts.keyMessages++;
      else counts.deltaMessages++;
      if (!seen.firstMessage) {
        seen.firstMessage = {
          seq: 1, key: msg.key, width: msg.width, height: msg.height,
          tiles: msg.tiles.map((t) => [t.x, t.y, t.w, t.h]), bytes: msg.bytes, newFrame, arrivedAt: at,
        };
      }
      return newFrame;
    },
    painted(rec) {
      stats.painted(rec.arrivedAt, rec.paintedAt);
      seen.paintLog.push(rec);
      if (seen.paintLog.length > PAINT_LOG_LIMIT) seen.paintLog.shift();
      for (const w of [...seen.paintWaiters]) if (w(rec)) seen.paintWaiters.delete(w);
    },
    sized(width, height) {
      seen.lastFrameSize = { width, height };
      counts.sizeChanges++;
      layer.resize();
    },
    failed(kind, why) {
      errors[kind]++;
      errors.lastError = `${kind}: ${why}`;
    },
  });
}

type FrameHandler = (data: ArrayBuffer | string, at: number) => void;

/** One message off "frames" (or fed by the test hook): kept if recording, then painted. */
function frameHandler(seen: Observed, painter: Painter): FrameHandler {
  return (data, at) => {
    if (typeof data === "string") {
      seen.errors.parse++;
      seen.errors.lastError = "parse: text message on frames";
      return;
    }
    if (seen.recorded.length < seen.recordLimit) seen.recorded.push(new Uint8Array(data.slice(0)));
    if (seen.arrivals.length < ARRIVAL_LOG_LIMIT) seen.arrivals.push(at, data.byteLength);
    painter.push(data, at);
  };
}

function showState(el: Elements, layer: AnnotationLayer, state: ViewerState, status: string): void {
  document.body.dataset.state = state;
  el.status.textContent = status;
  const busy = state === "connecting" || state === "pending" || state === "approved" || state === "live";
  el.joinButton.disabled = busy;
  el.leaveButton.disabled = !busy;
  if (state === "ended" || state === "rejected") {
    layer.annotations.apply({ kind: "clear" });
    layer.render();
  }
}

function createSession(signalUrl: string, el: Elements, layer: AnnotationLayer, onFrame: FrameHandler, chat: ChatView, answerFrames: boolean): ViewerSession {
  const session = new ViewerSession(signalUrl, {
    state(state, status) {
      showState(el, layer, state, status);
    },
    frame: onFrame,
    chat(data) {
      const entry = parseChat(data);
      if (entry) chat.add(entry);
    },
    channels() {
      document.body.dataset.channels = Object.entries(session.channelStates).map(([k, v]) => `${k}:${v}`).join(" ");
    },
  }, answerFrames);
  return session;
}

function wireJoinForm(el: Elements, params: URLSearchParams, session: ViewerSession, painter: Painter): void {
  el.codeInput.value = params.get("code") ?? "";
  if (params.get("name")) el.nameInput.value = params.get("name")!;
  if (params.get("org")) el.orgInput.value = params.get("org")!;
  $("join-form").addEventListener("submit", (ev) => {
    ev.preventDefault();
    const code = el.codeInput.value.replace(/\D/g, "");
    if (code.length !== 8) {
      session.refuse("접속 코드는 숫자 8자리입니다.");
      return;
    }
    painter.reset();
    session.join(code, el.nameInput.value.trim() || "지원자", el.orgInput.value.trim() || "Vistelo 지원팀");
  });
  el.leaveButton.addEventListener("click", () => session.leave());
}

/** Sends on "input" and "tools", counting what went; pen events are drawn here too. */
interface Senders {
  input(ev: RemoteInputEvent): void;
  tool(ev: PenEvent): void;
}

function createSenders(session: ViewerSession, seen: Observed, layer: AnnotationLayer): Senders {
  return {
    input(ev) {
      if (session.send("input", JSON.stringify(ev))) seen.counts.inputSent++;
    },
    tool(ev) {
      layer.annotations.apply(ev);
      layer.render();
      if (session.send("tools", JSON.stringify(ev))) seen.counts.toolsSent++;
    },
  };
}

/** The toolbar: which tool the pointer is, undo and clear. */
interface ToolPicker {
  readonly current: Tool;
}

function wireToolbar(send: Senders): ToolPicker {
  const picker = { current: "control" as Tool };
  const setTool = (t: Tool) => {
    if (picker.current === "laser" && t !== "laser") send.tool({ kind: "laser_hide" });
    picker.current = t;
    document.body.dataset.tool = t;
    for (const b of document.querySelectorAll<HTMLButtonElement>("[data-tool]")) b.setAttribute("aria-pressed", String(b.dataset.tool === t));
  };
  for (const b of document.querySelectorAll<HTMLButtonElement>("[data-tool]")) {
    b.addEventListener("click", () => setTool(b.dataset.tool as Tool));
  }
  $("tool-undo").addEventListener("click", () => send.tool({ kind: "undo" }));
  $("tool-clear").addEventListener("click", () => send.tool({ kind: "clear" }));
  setTool("control");
  return picker;
}

/** Pointer and wheel on the screen: remote input with "제어", strokes with the pen, the laser dot. */
function wirePointer(el: Elements, tools: ToolPicker, send: Senders): void {
  const { screen, penColor } = el;
  const moves = new MoveFilter();
  const pointAt = (ev: { clientX: number; clientY: number }): Point => normalisedPoint(ev.clientX, ev.clientY, screen.getBoundingClientRect());
  const color = () => (isColor(penColor.value) ? penColor.value : "#ff3b30");

  let stroke: StrokeBuilder | null = null;
  let strokeTimer: number | null = null;
  let lastLaser = 0;
  const flushStroke = () => {
    strokeTimer = null;
    const ev = stroke?.take();
    if (ev) send.tool(ev);
  };

  screen.addEventListener("contextmenu", (ev) => ev.preventDefault());
  screen.addEventListener("pointerdown", (ev) => {
    ev.preventDefault();
    screen.setPointerCapture(ev.pointerId);
    el.keySink.focus({ preventScroll: true });
    const p = pointAt(ev);
    if (tools.current === "control") {
      send.input(mouseMove(p));
      send.input(mouseButton("mouse_down", p, ev.button));
    } else if (tools.current === "pen" && ev.button === 0) {
      stroke = new StrokeBuilder(strokeId(Date.now()), color(), clampWidth(Number(el.penWidth.value)));
      stroke.add(p);
      flushStroke();
    }
  });
  screen.addEventListener("pointermove", (ev) => {
    const p = pointAt(ev);
    if (tools.current === "control") {
      if (moves.accept(p)) send.input(mouseMove(p));
    } else if (tools.current === "pen" && stroke) {
      stroke.add(p);
      if (strokeTimer === null) strokeTimer = window.setTimeout(flushStroke, STROKE_FLUSH_MS);
    } else if (tools.current === "laser") {
      const now = performance.now();
      if (now - lastLaser >= LASER_MIN_MS) {
        lastLaser = now;
        send.tool(laser(p, color()));
      }
    }
  });
  const endPointer = (ev: PointerEvent) => {
    const p = pointAt(ev);
    if (tools.current === "control" && ev.type === "pointerup") send.input(mouseButton("mouse_up", p, ev.button));
    if (tools.current === "pen" && stroke) {
      if (strokeTimer !== null) window.clearTimeout(strokeTimer);
      flushStroke();
      stroke = null;
    }
  };
  screen.addEventListener("pointerup", endPointer);
  screen.addEventListener("pointercancel", endPointer);
  screen.addEventListener("pointerleave", () => {
    if (tools.current === "laser") send.tool({ kind: "laser_hide" });
  });
  screen.addEventListener(
    "wheel",
    (ev) => {
      if (tools.current !== "control") return;
      ev.preventDefault();
      send.input(wheel(pointAt(ev), ev.deltaX, ev.deltaY, ev.deltaMode));
    },
    { passive: false },
  );
}

/** Keys while the sink has focus (it takes it when the screen is used), and typed text. */
function wireKeyboard(el: Elements, send: Senders): void {
  const { keySink, textInput } = el;
  keySink.addEventListener("keydown", (ev) => {
    const action = keyAction(ev);
    if (action.kind === "key") {
      ev.preventDefault();
      send.input(keyEvent("key_down", ev));
    } else if (action.kind === "text") {
      ev.preventDefault();
      send.input(textEvent(action.text));
    }
  });
  keySink.addEventListener("keyup", (ev) => {
    if (keyAction(ev).kind === "key") {
      ev.preventDefault();
      send.input(keyEvent("key_up", ev));
    }
  });
  // Text that arrives without key events: IME compositions and pasted or inserted text.
  keySink.addEventListener("compositionend", (ev) => {
    if (ev.data) send.input(textEvent(ev.data));
    keySink.value = "";
  });
  keySink.addEventListener("input", (ev) => {
    const ie = ev as InputEvent;
    if (!ie.isComposing && (ie.inputType === "insertText" || ie.inputType === "insertFromPaste")) {
      const text = ie.data ?? keySink.value;
      if (text) send.input(textEvent(text));
    }
    if (!ie.isComposing) keySink.value = "";
  });
  $("text-form").addEventListener("submit", (ev) => {
    ev.preventDefault();
    if (textInput.value) send.input(textEvent(textInput.value));
    textInput.value = "";
  });
}

interface ChatView {
  add(entry: ChatEntry): void;
}

function createChatView(el: Elements, seen: Observed): ChatView {
  return {
    add(entry) {
      seen.chatLog.push(entry);
      if (seen.chatLog.length > CHAT_LOG_LIMIT) seen.chatLog.shift();
      const li = document.createElement("li");
      li.className = entry.mine ? "mine" : "theirs";
      li.dataset.mine = String(entry.mine);
      li.textContent = entry.text;
      el.chatLog.append(li);
      while (el.chatLog.children.length > CHAT_LOG_LIMIT) el.chatLog.firstElementChild?.remove();
      el.chatLog.scrollTop = el.chatLog.scrollHeight;
    },
  };
}

function wireChatForm(el: Elements, session: ViewerSession, chat: ChatView): void {
  $("chat-form").addEventListener("submit", (ev) => {
    ev.preventDefault();
    const msg = makeChat(el.chatInput.value, Date.now());
    if (!msg) return;
    if (!session.send("chat", JSON.stringify(msg))) {
      el.status.textContent = "채팅 채널이 열려 있지 않습니다.";
      return;
    }
    chat.add({ id: msg.id, text: msg.text, at: msg.at, mine: true });
    el.chatInput.value = "";
  });
}

function showStatsEvery(ms: number, stats: StreamStats): void {
  const fmt = (v: number | null, unit: string) => (v === null ? `– ${unit}` : `${Math.round(v)} ${unit}`);
  setInterval(() => {
    const s = stats.snapshot(Date.now());
    $("stat-fps").textContent = `${s.fps} fps`;
    $("stat-kbps").textContent = `${s.kbps} kbit/s`;
    $("stat-latency").textContent = `지연 ${fmt(s.latencyMedianMs, "ms")}`;
    $("stat-interval").textContent = `간격 ${fmt(s.intervalMs, "ms")}`;
  }, ms);
}

interface HookParts {
  params: URLSearchParams;
  el: Elements;
  session: ViewerSession;
  seen: Observed;
  painter: Painter;
  tools: ToolPicker;
  onFrame: FrameHandler;
}

/** window.__viewer: read-only views of the viewer's state for browser tests. */
function installTestHook({ params, el, session, seen, painter, tools, onFrame }: HookParts): void {
  const { stats, counts, errors, paintLog, chatLog, arrivals, paintWaiters } = seen;
  const copy = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;
  const hook = {
    version: 1,
    get state() { return session.state; },
    get status() { return session.status; },
    get code() { return session.code; },
    get tool() { return tools.current; },
    get stats() { return stats.snapshot(Date.now()); },
    get frames() { return stats.frames; },
    get messages() { return stats.messages; },
    get answersSent() { return session.answersSent; },
    get keyFrames() { return counts.keyFrames; },
    get counts() { return { ...counts }; },
    get errors() { return { ...errors }; },
    get lastFrameSize() { return seen.lastFrameSize && { ...seen.lastFrameSize }; },
    get firstMessage() { return seen.firstMessage && copy(seen.firstMessage); },
    get paintLog() { return copy(paintLog); },
    get chatLog() { return copy(chatLog); },
    get channels() { return { ...session.channelStates }; },
    get signalLog() { return copy(session.signalLog); },
    get peer() {
      const pc = session.peer;
      return pc && { connectionState: pc.connectionState, iceConnectionState: pc.iceConnectionState, signalingState: pc.signalingState };
    },
    canvas: el.screen,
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
      const done = paintLog.find(hit);
      if (done) return Promise.resolve(done.paintedAt);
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
    recordedMessages: () => seen.recorded.map(toBase64),
    /** The screen canvas as a PNG data URL. */
    screenPng: () => el.screen.toDataURL("image/png"),
    /** Only with ?test=1: paints a frame message as if it came off the channel. */
    feedFrame: params.get("test") === "1" ? (b64: string) => onFrame(fromBase64(b64).buffer as ArrayBuffer, Date.now()) : undefined,
  };
  Object.defineProperty(window, "__viewer", { value: hook, configurable: false, writable: false });
}

async function start(): Promise<void> {
  const params = new URLSearchParams(location.search);
  const signalUrl = await loadConfig();
  const el = findElements();
  const seen = newObserved(params);
  const layer = createAnnotationLayer(el);
  const painter = createPainter(el, seen, layer);
  const onFrame = frameHandler(seen, painter);
  const chat = createChatView(el, seen);
  // answers=0: no delivery answers, so the agent paces as for a viewer that sends none.
  const session = createSession(signalUrl, el, layer, onFrame, chat, params.get("answers") !== "0");
  const send = createSenders(session, seen, layer);

  wireJoinForm(el, params, session, painter);
  const tools = wireToolbar(send);
  wirePointer(el, tools, send);
  wireKeyboard(el, send);
  wireChatForm(el, session, chat);
  showStatsEvery(500, seen.stats);
  installTestHook({ params, el, session, seen, painter, tools, onFrame });

  showState(el, layer, "idle", session.status);
  if (params.get("autojoin") === "1" && el.codeInput.value) $<HTMLFormElement>("join-form").requestSubmit();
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
