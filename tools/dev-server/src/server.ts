#!/usr/bin/env node
// Command-line entry: node dist/src/server.js [--viewer] [options]; see --help.
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { startDevServer } from "./devserver.js";
import { isLoopback } from "./http.js";
import { parseOptions, USAGE } from "./options.js";

const here = dirname(fileURLToPath(import.meta.url));
const defaultViewerDir = resolve(here, "..", "..", "..", "viewer", "dist");

async function main(): Promise<number> {
  let options;
  try {
    options = parseOptions(process.argv.slice(2), defaultViewerDir);
  } catch (err) {
    process.stderr.write(`dev-server: ${(err as Error).message}\n\n${USAGE}`);
    return 2;
  }
  if (options === "help") {
    process.stdout.write(USAGE);
    return 0;
  }
  if (options.viewerDir && !existsSync(join(options.viewerDir, "index.html"))) {
    process.stderr.write(`dev-server: no built viewer in ${options.viewerDir}; run npm run build in tools/dev-server\n`);
    return 2;
  }
  if (!isLoopback(options.host) && options.host !== "localhost") {
    process.stderr.write(`dev-server: warning: listening on ${options.host}, beyond this machine\n`);
  }
  const server = await startDevServer(options);
  const say = (line: string) => process.stdout.write(`dev-server: ${line}\n`);
  say(`signaling ${server.signalUrl}`);
  say(`update ${server.httpUrl}/api/agent/latest?platform=macos`);
  if (options.viewerDir) say(`viewer ${server.httpUrl}/viewer/`);
  if (options.debugHooks) say(`test hooks ${server.httpUrl}/debug/sessions`);
  // One machine-readable line for scripts that start the server and wait for it.
  say(`ready ${JSON.stringify({ signalPort: server.signalPort, httpPort: server.httpPort })}`);

  await new Promise<void>((done) => {
    const stop = () => done();
    process.once("SIGINT", stop);
    process.once("SIGTERM", stop);
  });
  await server.close();
  return 0;
}

main().then(
  (code) => process.exit(code),
  (err) => {
    process.stderr.write(`dev-server: ${(err as Error).message}\n`);
    process.exit(1);
  },
);
