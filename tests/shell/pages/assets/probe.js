// What the shell tests read back through the DevTools protocol: events, channel messages, timer ticks.
const probe = { events: [], channels: {}, ticks: 0, firstTicket: undefined, focus: [] };
window.probe = probe;
setInterval(() => { probe.ticks += 1; }, 20);

function loadScript(src) {
  return new Promise((resolve, reject) => {
    const s = document.createElement("script");
    s.src = src;
    s.onload = resolve;
    s.onerror = reject;
    document.head.appendChild(s);
  });
}

function decode(b64) {
  const text = atob(b64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function record(id, bytes) {
  const c = (probe.channels[id] ||= { count: 0, inOrder: true, sizes: [], patternOk: true });
  const index = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24);
  if (index !== c.count) c.inOrder = false;
  if (bytes.length > 4 && bytes[bytes.length - 1] !== (index & 0xff)) c.patternOk = false;
  c.count += 1;
  c.sizes.push(bytes.length);
}

window.ready = (async () => {
  if (!window.QWebChannel) await loadScript("/qwebchannel.js");
  const bridge = await new Promise((resolve) => new QWebChannel(qt.webChannelTransport, (ch) => resolve(ch.objects.bridge)));
  window.bridge = bridge;
  let next = 1;
  const pending = new Map();
  bridge.answered.connect((id, ok, payload) => {
    const p = pending.get(id);
    pending.delete(id);
    if (ok) p.resolve(JSON.parse(payload));
    else p.reject(new Error(payload));
  });
  bridge.event.connect((name, payload) => probe.events.push({ name, payload: JSON.parse(payload) }));
  bridge.focusChanged.connect((focused) => probe.focus.push(focused));
  bridge.channelMessage.connect((id, b64) => {
    probe.textMessages = (probe.textMessages ?? 0) + 1;
    record(id, decode(b64));
  });
  // As the pages do: each channel named in a call has its own connection to the frame socket.
  probe.socket = await new Promise((resolve) => bridge.channelSocket(resolve));
  probe.sockets = {};
  window.openChannel = (id) => {
    if (!probe.socket || probe.sockets[id]) return;
    const ws = new WebSocket(`${probe.socket}/${id}`);
    ws.binaryType = "arraybuffer";
    ws.onmessage = (e) => record(id, new Uint8Array(e.data));
    ws.onclose = () => { probe.sockets[id].closed = true; };
    probe.sockets[id] = { ws, closed: false };
  };
  window.invoke = (name, args) =>
    new Promise((resolve, reject) => {
      for (const v of Object.values(args ?? {})) if (v && typeof v.__channel === "number") window.openChannel(v.__channel);
      const id = next++;
      pending.set(id, { resolve, reject });
      bridge.invoke(id, name, JSON.stringify(args ?? {}));
    });
  window.until = async (pred, ms = 10000) => {
    const end = Date.now() + ms;
    while (!pred()) {
      if (Date.now() > end) throw new Error("timed out");
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  if (bridge.label === "main") probe.firstTicket = await window.invoke("take_join_ticket");
  return true;
})();
