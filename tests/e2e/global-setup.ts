// One private X display (two monitors, a compositor) and one dev server for the whole run; each
// scenario starts and stops its own agent. Everything is stopped by the returned teardown.
import { existsSync } from "node:fs";
import { DEV_SERVER_JS, LOG_DIR, startDevServer, startX, stopAll } from "../../rig/env.mjs";

export default async function globalSetup(): Promise<() => Promise<void>> {
  if (process.env.VISTELO_NETNS !== "1") {
    throw new Error("run the end-to-end tests with tests/e2e/run (it makes the network namespace WebRTC needs)");
  }
  try {
    const x = await startX();
    console.log(`e2e: X display ${x.display}; ${x.monitors.split("\n")[0]}; logs in ${LOG_DIR}`);
    if (existsSync(DEV_SERVER_JS)) await startDevServer();
  } catch (err) {
    await stopAll();
    throw err;
  }
  return async () => {
    await stopAll();
  };
}
