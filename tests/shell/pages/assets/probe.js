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

function record(id, bytes) {
  const c = (probe.channels[id] ||= { count: 0, inOrder: true, sizes: [], patternOk: true });
  const index = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24);
  if (index !== c.count) c.inOrder = false;
  if (bytes.length > 4 && bytes[bytes.length - 1] !== (index & 0xff)) c.patternOk = false;
  c.count += 1;
  c.sizes.push(bytes.length);
}

window.getBytes = (url) =>
  new Promise((resolve, reject) => {
    const x = new XMLHttpRequest();
    x.open("GET", url);
    x.responseType = "arraybuffer";
    x.onload = () => (x.status === 200 ? resolve(x.response) : reject(new Error(`status ${x.status}`)));
    x.onerror = () => reject(new Error("failed"));
    x.send();
  });

// The channel stream as the pages read it: one poll at a time, records of [id][length][bytes].
// `probe.paused` holds the next poll back, as a page that stopped reading.
async function pump(token) {
  probe.polls = 0;
  for (;;) {
    while (probe.paused) await new Promise((r) => setTimeout(r, 20));
    let body;
    try {
      body = await window.getBytes(`/__channels/${token}`);
    } catch (e) {
      probe.streamError = String(e);
      return;
    }
    probe.polls += 1;
    const view = new DataView(body);
    for (let at = 0; at < body.byteLength; ) {
      const id = view.getUint32(at, true);
      const length = view.getUint32(at + 4, true);
      record(id, new Uint8Array(body, at + 8, length));
      at += 8 + length;
    }
  }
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
  bridge.channelMessage.connect(() => { probe.textMessages = (probe.textMessages ?? 0) + 1; });
  probe.token = await new Promise((resolve) => bridge.channelStream(resolve));
  if (probe.token) pump(probe.token);
  window.invoke = (name, args) =>
    new Promise((resolve, reject) => {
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
