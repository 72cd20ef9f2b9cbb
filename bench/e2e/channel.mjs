// The native -> page frame channel alone (not a test): the shell's test agent (tests/shell) sends
// messages of a frame's size on one of its main page's channels, and the CPU of the agent and of its
// renderers is read around it. No WebRTC: run it as `node bench/e2e/channel.mjs` (a private Xvfb is
// started here). Options: --count N (300), --size B (98304: one full frame message), --runs R (3).
// $VISTELO_TEST_AGENT names another build's test agent, to set two channels side by side.
import { join } from "node:path";
import { parseArgs } from "node:util";
import { connectToPage } from "../../rig/cdp.mjs";
import { PRESET, ROOT, startProcess, stopAll, startX, sleep } from "../../rig/env.mjs";
import { cpuMs } from "./cpu.mjs";

const { values } = parseArgs({ options: { count: { type: "string", default: "300" }, size: { type: "string", default: "98304" }, runs: { type: "string", default: "3" } } });
const COUNT = Number(values.count), SIZE = Number(values.size), RUNS = Number(values.runs);
const bin = process.env.VISTELO_TEST_AGENT || join(ROOT, "build", PRESET, "tests", "shell", "vistelo-agent-test");

async function main() {
  await startX();
  const port = 9333 + (process.pid % 200) * 5;
  const agent = startProcess("channel-agent", bin, [], { env: { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` } });
  const page = await connectToPage(port, /^vistelo-app:\/\/local\/index\.html$/, { timeout: 60_000 });
  await page.waitFor("window.ready !== undefined && window.invoke !== undefined", { timeout: 30_000 });
  await page.eval("window.ready");
  await sleep(1000);
  const pid = agent.child.pid;
  const rows = [];
  for (let run = 0; run < RUNS; run++) {
    const id = 100 + run;
    const c0 = cpuMs(pid);
    const t0 = performance.now();
    const sent = await page.eval(`(async () => {
      const sent = await invoke("test_send_frames", {channel: {__channel: ${id}}, count: ${COUNT}, size: ${SIZE}});
      await until(() => (probe.channels[${id}]?.count ?? 0) >= sent, 120000);
      const c = probe.channels[${id}];
      return c.inOrder && c.patternOk ? sent : -1;
    })()`);
    const ms = performance.now() - t0;
    const c1 = cpuMs(pid);
    if (sent !== COUNT) throw new Error(`channel bench: ${sent} of ${COUNT} messages arrived whole and in order`);
    const mb = (COUNT * SIZE) / 2 ** 20;
    rows.push({ ms, agent: (c1.own - c0.own) / COUNT, renderer: (c1.renderer - c0.renderer) / COUNT, mbps: mb / (ms / 1000) });
  }
  const med = (k) => [...rows.map((r) => r[k])].sort((a, b) => a - b)[Math.floor(rows.length / 2)];
  console.log(`channel: ${COUNT} messages of ${SIZE} bytes, ${RUNS} runs (${bin.replace(/^.*\/build\//, "build/")})`);
  console.log(`per message, median: agent ${med("agent").toFixed(2)} ms, renderers ${med("renderer").toFixed(2)} ms; ${med("mbps").toFixed(0)} MB/s to the page`);
  console.log(`runs: ${rows.map((r) => `${r.agent.toFixed(2)}+${r.renderer.toFixed(2)} ms, ${r.mbps.toFixed(0)} MB/s`).join("; ")}`);
  page.close();
}

try {
  await main();
} catch (err) {
  console.error(`channel bench: ${err.stack ?? err}`);
  process.exitCode = 1;
} finally {
  await stopAll();
}
