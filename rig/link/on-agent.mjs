// node rig/link/on-agent.mjs PROFILE SCRIPT [ARGS...]: runs SCRIPT with Node on the agent's host of a
// link of its own, shaped by PROFILE, with the dev server's ports exposed (see place.mjs). Enters
// private namespaces first (`link enter`) unless it already runs inside them. Exits with SCRIPT's status.
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";
import * as link from "./link.mjs";
import { exposeDevServer, nodeOn } from "./place.mjs";

const [profile, script, ...args] = process.argv.slice(2);
if (!script) {
  console.error("usage: on-agent.mjs PROFILE SCRIPT [ARGS...]");
  process.exit(2);
}

if (process.env.VISTELO_LINK_ENTERED !== "1") {
  const child = spawn(link.LINK, ["enter", process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)], { stdio: "inherit" });
  child.once("close", (code, signal) => process.exit(code ?? (signal ? 1 : 0)));
} else {
  let status = 1;
  try {
    link.up(profile);
    exposeDevServer();
    const r = await nodeOn("agent", script, args);
    process.stdout.write(r.stdout);
    status = r.code ?? 1;
  } catch (err) {
    console.error(`on-agent: ${err.stack ?? err}`);
  } finally {
    try { link.down(); } catch { /* already gone */ }
  }
  process.exit(status);
}
