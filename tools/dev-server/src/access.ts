// Which web pages may talk to the server. A browser on this machine can reach
// loopback from any site, so the WebSocket and the test hooks look at the
// Origin (and the hooks at the Host, against DNS rebinding). Clients outside a
// browser send no Origin and are let through, as before.
import type { IncomingHttpHeaders } from "node:http";

/** The agent's own pages. */
export const AGENT_PAGE_ORIGIN = "vistelo-app://local";
/** The agent's pages from the page dev server (a build with VISTELO_DEV_PAGES_URL). */
export const PAGE_DEV_ORIGINS = ["http://localhost:1420", "http://127.0.0.1:1420"];

const LOOPBACK_NAMES = ["127.0.0.1", "localhost", "[::1]"];

export class AccessPolicy {
  private httpPort = 0;

  /**
   * @param host the address the server listens on
   * @param extraOrigins origins allowed on the WebSocket besides the defaults
   */
  constructor(private readonly host: string, private readonly extraOrigins: string[] = []) {}

  /** The HTTP port is known only once it listens. */
  setHttpPort(port: number): void {
    this.httpPort = port;
  }

  /** Origins of the pages the server serves itself (the viewer). */
  ownOrigins(): string[] {
    const names = new Set([...LOOPBACK_NAMES, bracket(this.host.toLowerCase())]);
    return [...names].map((n) => (this.httpPort === 80 ? `http://${n}` : `http://${n}:${this.httpPort}`));
  }

  socketOrigins(): string[] {
    return [AGENT_PAGE_ORIGIN, ...PAGE_DEV_ORIGINS, ...this.ownOrigins(), ...this.extraOrigins.map((o) => o.toLowerCase())];
  }

  /** The WebSocket: no Origin (not a browser), or one of the allowed pages. */
  socketOriginAllowed(origin: string | undefined): boolean {
    return origin === undefined || this.socketOrigins().includes(origin.toLowerCase());
  }

  /** The test hooks: a loopback Host of this server, and no foreign page. Null when allowed. */
  debugRefusal(headers: IncomingHttpHeaders): string | null {
    if (!this.hostIsOurs(headers.host)) return "test hooks need a loopback Host of this server";
    const origin = headers.origin;
    if (origin !== undefined && !this.ownOrigins().includes(origin.toLowerCase())) return "test hooks refuse other origins";
    return null;
  }

  private hostIsOurs(host: string | undefined): boolean {
    if (!host) return false;
    const allowed = LOOPBACK_NAMES.flatMap((n) => (this.httpPort === 80 ? [n, `${n}:80`] : [`${n}:${this.httpPort}`]));
    return allowed.includes(host.toLowerCase());
  }
}

function bracket(host: string): string {
  return host.includes(":") && !host.startsWith("[") ? `[${host}]` : host;
}
