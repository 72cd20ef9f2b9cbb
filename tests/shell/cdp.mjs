// Evaluates an expression in a page of the agent over the DevTools protocol.
// usage: node --experimental-websocket cdp.mjs <port> <url prefix> <expression>
// Prints the JSON of the value; exits 1 on an exception or when no page shows up in time.
const [port, prefix, expression, mode] = process.argv.slice(2);
const raw = mode === "raw";  // a page without the probe
const deadline = Date.now() + 20000;
// Nothing a test asks takes this long; a hung page must not hang the test.
setTimeout(() => {
  process.stderr.write(`cdp: no answer in time for ${expression}\n`);
  process.exit(2);
}, 40000).unref();

async function findTarget() {
  while (Date.now() < deadline) {
    try {
      const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      const page = list.find((t) => t.type === "page" && t.url.startsWith(prefix));
      if (page) return page;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no page ${prefix}`);
}

async function evaluate(target) {
  const ws = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    ws.onopen = resolve;
    ws.onerror = reject;
  });
  const answer = new Promise((resolve) => {
    ws.onmessage = (m) => {
      const msg = JSON.parse(m.data);
      if (msg.id === 1) resolve(msg);
    };
  });
  // Wait for the page's bridge first, so every expression can use invoke() and probe.
  const wrapped = raw ? `(async () => await (${expression}))()` : `(async () => { await window.until?.(() => true); while (!window.ready) await new Promise(r => setTimeout(r, 20)); await window.ready; return await (${expression}); })()`;
  ws.send(JSON.stringify({ id: 1, method: "Runtime.evaluate", params: { expression: wrapped, awaitPromise: true, returnByValue: true } }));
  const msg = await answer;
  ws.close();
  if (msg.error) throw new Error(JSON.stringify(msg.error));
  if (msg.result.exceptionDetails) throw new Error(msg.result.exceptionDetails.exception?.description ?? JSON.stringify(msg.result.exceptionDetails));
  return msg.result.result.value;
}

try {
  const target = await findTarget();
  let value;
  for (;;) {
    try {
      value = await evaluate(target);
      break;
    } catch (e) {
      // The page may still be loading its first document.
      if (Date.now() > deadline || !/context|Cannot find|ready/.test(String(e))) throw e;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  process.stdout.write(JSON.stringify(value ?? null));
  process.exit(0);
} catch (e) {
  process.stderr.write(String(e?.stack ?? e) + "\n");
  process.exit(1);
}
