// Measures the link as it is shaped now: ping round trip (median of 20) and the TCP bulk rate each
// way over 4 s. Prints one JSON object. Runs from `link check`, outside both hosts.
import { execFileSync, spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const link = join(here, "link");
const addr = (h) => execFileSync(link, ["addr", h], { encoding: "utf8" }).trim();

function ping(from, to) {
  const out = execFileSync(link, ["exec", from, "ping", "-c", "20", "-i", "0.05", "-q", to], { encoding: "utf8" });
  const m = out.match(/= [\d.]+\/([\d.]+)\/([\d.]+)\/([\d.]+)/);
  const loss = Number((out.match(/([\d.]+)% packet loss/) ?? [])[1]);
  return { avg_ms: Number(m?.[1]), max_ms: Number(m?.[2]), mdev_ms: Number(m?.[3]), loss_pct: loss };
}

// Bulk: a sink on `to` counts bytes; a source on `from` writes for `secs` seconds.
async function bulk(from, to, secs = 4) {
  const port = 47000 + Math.floor(Math.random() * 1000);
  const sinkCode = `const n=require("net");let b=0,t0=0;n.createServer(s=>{s.on("data",d=>{if(!t0)t0=Date.now();b+=d.length});s.on("end",()=>{console.log(JSON.stringify({bytes:b,ms:Date.now()-t0}));process.exit(0)})}).listen(${port},"${addr(to)}",()=>console.log("up"))`;
  const sink = spawn(link, ["exec", to, process.execPath, "-e", sinkCode], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = [];
  let wake;
  sink.stdout.setEncoding("utf8").on("data", (d) => { lines.push(...d.trim().split("\n")); wake?.(); });
  while (!lines.includes("up")) await new Promise((r) => (wake = r));
  const srcCode = `const n=require("net");const s=n.connect(${port},"${addr(to)}");const buf=Buffer.alloc(65536);const end=Date.now()+${secs * 1000};const go=()=>{while(Date.now()<end){if(!s.write(buf))return s.once("drain",go)}s.end()};s.on("connect",go)`;
  execFileSync(link, ["exec", from, process.execPath, "-e", srcCode]);
  while (!lines.some((l) => l.startsWith("{"))) await new Promise((r) => (wake = r));
  const r = JSON.parse(lines.find((l) => l.startsWith("{")));
  return Math.round((r.bytes * 8) / r.ms);
}

const out = {
  rtt_agent_to_viewer: ping("agent", addr("viewer")),
  rtt_viewer_to_agent: ping("viewer", addr("agent")),
  tcp_kbit_agent_to_viewer: await bulk("agent", "viewer"),
  tcp_kbit_viewer_to_agent: await bulk("viewer", "agent"),
};
console.log(JSON.stringify(out));
