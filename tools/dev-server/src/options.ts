import { parseArgs } from "node:util";
import { DEFAULT_LIMITS, type Limits } from "./limits.js";
import type { IceServer } from "./signaling.js";

export interface UpdateConfig {
  latest: string;
  minSupported: string | null;
  /** Path of the installer; {platform} and {latest} are filled in. Null: no "setup" member. */
  setupUrl: string | null;
  /** When set, the update endpoint answers this HTTP status instead (tests of failures). */
  status: number | null;
  /** When set, the update endpoint answers this raw body instead of JSON. */
  body: string | null;
}

export interface DevServerOptions {
  host: string;
  signalPort: number;
  httpPort: number;
  iceServers: IceServer[];
  update: UpdateConfig;
  /** Directory of the built viewer, or null to not serve it. */
  viewerDir: string | null;
  debugHooks: boolean;
  heartbeatMs: number;
  /** Pages allowed on the WebSocket besides the agent's, the page dev server's and the viewer's. */
  allowedOrigins: string[];
  limits: Limits;
  log: ((line: string) => void) | null;
}

/** What a program starting the server in-process may change; limits one by one. */
export type DevServerOverrides = Partial<Omit<DevServerOptions, "update" | "limits">> & {
  update?: Partial<UpdateConfig>;
  limits?: Partial<Limits>;
};

export const DEFAULT_SETUP_URL = "/download/vistelo-agent-{latest}-{platform}.zip";

export function defaultOptions(): DevServerOptions {
  return {
    host: "127.0.0.1",
    signalPort: 43128,
    httpPort: 43127,
    iceServers: [],
    update: { latest: "0.5.5", minSupported: null, setupUrl: DEFAULT_SETUP_URL, status: null, body: null },
    viewerDir: null,
    debugHooks: true,
    heartbeatMs: 30_000,
    allowedOrigins: [],
    limits: { ...DEFAULT_LIMITS },
    log: null,
  };
}

export const USAGE = `Usage: node dist/src/server.js [options]

  --host ADDR            address to listen on (default 127.0.0.1)
  --signal-port N        signaling WebSocket port, path /ws (default 43128; 0 picks a free port)
  --update-port N        HTTP port: update endpoint, downloads, viewer, test hooks (default 43127)
  --latest VERSION       "latest" answered by /api/agent/latest (default 0.5.5)
  --min-supported VER    "minSupported" answered (default: null, no minimum)
  --setup-url PATH       "setup.url" answered; {latest} and {platform} are filled in
                         (default ${DEFAULT_SETUP_URL})
  --no-setup             answer without a "setup" member
  --ice-servers JSON     ICE server list for "created" and the viewer (default [])
  --viewer [DIR]         serve the built viewer at /viewer/ (default DIR: tools/viewer/dist)
  --allow-origin ORIGIN  also accept WebSocket connections from pages of ORIGIN
                         (repeatable; the agent's, the viewer's and the page dev server's are always accepted)
  --no-debug             disable the /debug/ test hooks
  --quiet                no log lines except the ready line
  --help                 this text
`;

/** Parses command-line flags; throws an Error whose message suits the user. */
export function parseOptions(argv: string[], defaultViewerDir: string): DevServerOptions | "help" {
  const { values, positionals } = parseArgs({
    args: argv,
    strict: true,
    allowPositionals: true,
    options: {
      host: { type: "string" },
      "signal-port": { type: "string" },
      "update-port": { type: "string" },
      latest: { type: "string" },
      "min-supported": { type: "string" },
      "setup-url": { type: "string" },
      "no-setup": { type: "boolean" },
      "ice-servers": { type: "string" },
      viewer: { type: "boolean" },
      "viewer-dir": { type: "string" },
      "allow-origin": { type: "string", multiple: true },
      "no-debug": { type: "boolean" },
      quiet: { type: "boolean" },
      help: { type: "boolean" },
    },
  });
  if (values.help) return "help";
  const o = defaultOptions();
  // "--viewer DIR" arrives as a flag plus one positional.
  if (positionals.length > (values.viewer ? 1 : 0)) throw new Error(`unexpected argument: ${positionals.at(-1)}`);
  if (values.host !== undefined) o.host = values.host;
  if (values["signal-port"] !== undefined) o.signalPort = port(values["signal-port"], "--signal-port");
  if (values["update-port"] !== undefined) o.httpPort = port(values["update-port"], "--update-port");
  if (values.latest !== undefined) o.update.latest = values.latest;
  if (values["min-supported"] !== undefined) o.update.minSupported = values["min-supported"];
  if (values["setup-url"] !== undefined) o.update.setupUrl = values["setup-url"];
  if (values["no-setup"]) o.update.setupUrl = null;
  if (values["ice-servers"] !== undefined) o.iceServers = parseIceServers(values["ice-servers"]);
  if (values.viewer) o.viewerDir = positionals[0] ?? defaultViewerDir;
  if (values["viewer-dir"] !== undefined) o.viewerDir = values["viewer-dir"];
  for (const origin of values["allow-origin"] ?? []) o.allowedOrigins.push(parseOrigin(origin));
  if (values["no-debug"]) o.debugHooks = false;
  o.log = values.quiet ? null : (line) => console.log(`dev-server: ${line}`);
  return o;
}

function port(text: string, flag: string): number {
  const n = Number(text);
  if (!/^\d+$/.test(text) || n > 65535) throw new Error(`${flag} needs a port number 0..65535, not "${text}"`);
  return n;
}

function parseOrigin(text: string): string {
  // An origin is a scheme, a host and maybe a port; a browser never sends a path or a trailing slash.
  if (!/^[a-z][a-z0-9+.-]*:\/\/(\[[0-9a-f:.]+\]|[a-z0-9.-]+)(:\d{1,5})?$/i.test(text)) {
    throw new Error(`--allow-origin needs an origin such as http://127.0.0.1:8080, not "${text}"`);
  }
  return text.toLowerCase();
}

export function parseIceServers(text: string): IceServer[] {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    throw new Error("--ice-servers needs a JSON array");
  }
  if (!Array.isArray(v) || !v.every((e) => typeof e === "object" && e !== null && !Array.isArray(e) && "urls" in e)) {
    throw new Error('--ice-servers needs a JSON array of objects with "urls"');
  }
  return v as IceServer[];
}
