// The HTTP side: the update endpoint, a placeholder download, the viewer's
// static files and the loopback-only test hooks under /debug/.
import { readFile, stat } from "node:fs/promises";
import type { IncomingMessage, ServerResponse } from "node:http";
import { extname, join, normalize, sep } from "node:path";
import type { AccessPolicy } from "./access.js";
import type { UpdateConfig } from "./options.js";
import type { IceServer, SignalingHub } from "./signaling.js";

const BODY_LIMIT = 64 * 1024;

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json; charset=utf-8",
  ".map": "application/json; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
};

export interface HttpContext {
  hub: SignalingHub;
  update: UpdateConfig;
  iceServers: IceServer[];
  viewerDir: string | null;
  debugHooks: boolean;
  access: AccessPolicy;
  signalPort: () => number;
  /** Update checks seen, newest last, for tests that want to know the agent asked. */
  updateRequests: { at: number; platform: string | null }[];
}

export function createHttpHandler(ctx: HttpContext) {
  return (req: IncomingMessage, res: ServerResponse): void => {
    handle(ctx, req, res).catch((err) => {
      if (!res.headersSent) sendJson(res, 500, { error: "internal server error" });
      else res.destroy();
      void err;
    });
  };
}

async function handle(ctx: HttpContext, req: IncomingMessage, res: ServerResponse): Promise<void> {
  const url = new URL(req.url ?? "/", "http://localhost");
  const path = url.pathname;
  const method = req.method ?? "GET";

  if (method === "OPTIONS") {
    res.writeHead(204, path.startsWith("/debug/") ? {} : corsHeaders());
    res.end();
    return;
  }
  if (path === "/api/agent/latest") {
    if (method !== "GET" && method !== "HEAD") return sendJson(res, 405, { error: "use GET" });
    return updateAnswer(ctx, url, res);
  }
  if (path.startsWith("/download/")) {
    if (method !== "GET" && method !== "HEAD") return sendJson(res, 405, { error: "use GET" });
    return download(ctx, path.slice("/download/".length), res);
  }
  if (path.startsWith("/debug/")) {
    if (!ctx.debugHooks) return sendJson(res, 404, { error: "test hooks are disabled" });
    if (!isLoopback(req.socket.remoteAddress)) return sendJson(res, 403, { error: "test hooks answer loopback only" }, false);
    const refusal = ctx.access.debugRefusal(req.headers);
    if (refusal) return sendJson(res, 403, { error: refusal }, false);
    return debug(ctx, req, method, path, res);
  }
  if (ctx.viewerDir && (path === "/" || path === "/viewer")) {
    res.writeHead(302, { Location: "/viewer/" });
    res.end();
    return;
  }
  if (ctx.viewerDir && path.startsWith("/viewer/")) {
    if (method !== "GET" && method !== "HEAD") return sendJson(res, 405, { error: "use GET" });
    if (path === "/viewer/config.json") {
      return sendJson(res, 200, { signalPort: ctx.signalPort(), signalPath: "/ws", iceServers: ctx.iceServers });
    }
    return serveStatic(ctx.viewerDir, path.slice("/viewer/".length) || "index.html", res);
  }
  if (path === "/") {
    res.writeHead(200, { "Content-Type": "text/plain; charset=utf-8" });
    res.end("Vistelo dev server: GET /api/agent/latest?platform=macos, /download/…, /debug/sessions\n");
    return;
  }
  sendJson(res, 404, { error: "not found" });
}

function updateAnswer(ctx: HttpContext, url: URL, res: ServerResponse): void {
  const platform = url.searchParams.get("platform");
  ctx.updateRequests.push({ at: Date.now(), platform });
  if (ctx.updateRequests.length > 100) ctx.updateRequests.shift();
  const u = ctx.update;
  if (u.status !== null) return sendJson(res, u.status, { error: `status ${u.status} set by test hook` });
  if (u.body !== null) {
    res.writeHead(200, { "Content-Type": "application/json", "Cache-Control": "no-store", ...corsHeaders() });
    res.end(u.body);
    return;
  }
  if (!platform || !/^[a-z0-9_-]{1,32}$/.test(platform)) {
    return sendJson(res, 400, { error: "query parameter platform is required (macos or windows)" });
  }
  const answer: Record<string, unknown> = { latest: u.latest, minSupported: u.minSupported };
  if (u.setupUrl !== null) {
    answer.setup = { url: u.setupUrl.replaceAll("{latest}", u.latest).replaceAll("{platform}", platform) };
  }
  sendJson(res, 200, answer);
}

function download(ctx: HttpContext, name: string, res: ServerResponse): void {
  if (!/^[A-Za-z0-9._-]{1,128}$/.test(name) || name.startsWith(".")) return sendJson(res, 404, { error: "not found" });
  const body = `Vistelo Agent ${ctx.update.latest} development placeholder (${name})\n`;
  res.writeHead(200, {
    "Content-Type": "application/octet-stream",
    "Content-Disposition": `attachment; filename="${name}"`,
    "Content-Length": Buffer.byteLength(body),
    "Cache-Control": "no-store",
  });
  res.end(body);
}

async function serveStatic(root: string, rel: string, res: ServerResponse): Promise<void> {
  let decoded: string;
  try {
    decoded = decodeURIComponent(rel);
  } catch {
    return sendJson(res, 400, { error: "bad path" });
  }
  const parts = decoded.split("/");
  if (decoded.includes("\0") || decoded.includes("\\") || parts.some((p) => p === ".." || p.startsWith("."))) {
    return sendJson(res, 404, { error: "not found" });
  }
  const base = normalize(root + sep);
  let file = normalize(join(base, decoded));
  if (!file.startsWith(base)) return sendJson(res, 404, { error: "not found" });
  try {
    if ((await stat(file)).isDirectory()) file = join(file, "index.html");
    const data = await readFile(file);
    res.writeHead(200, {
      "Content-Type": CONTENT_TYPES[extname(file)] ?? "application/octet-stream",
      "Content-Length": data.length,
      "Cache-Control": "no-cache",
      "Content-Security-Policy":
        "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; connect-src 'self' ws: wss:",
      "X-Content-Type-Options": "nosniff",
    });
    res.end(data);
  } catch {
    sendJson(res, 404, { error: "not found" });
  }
}

async function debug(ctx: HttpContext, req: IncomingMessage, method: string, path: string, res: ServerResponse): Promise<void> {
  // Test hooks send no CORS headers and take JSON bodies only, so a web page
  // in a local browser cannot trigger them.
  if (method === "POST" && !(req.headers["content-type"] ?? "").startsWith("application/json")) {
    return reply(res, 415, { error: "POST a JSON body with Content-Type: application/json" });
  }
  if (path === "/debug/sessions" && method === "GET") {
    return reply(res, 200, { sessions: ctx.hub.listSessions() });
  }
  if (path === "/debug/update") {
    if (method === "GET") return reply(res, 200, { config: ctx.update, requests: ctx.updateRequests });
    if (method === "POST") {
      const body = await readJsonBody(req);
      if (!body.ok) return reply(res, 400, { error: body.error });
      const err = applyUpdatePatch(ctx.update, body.value);
      if (err) return reply(res, 400, { error: err });
      return reply(res, 200, { config: ctx.update });
    }
  }
  const m = /^\/debug\/sessions\/(\d{8})\/(end|error|drop|send)$/.exec(path);
  if (m && method === "POST") {
    const [, code, action] = m;
    if (!ctx.hub.hasSession(code)) return reply(res, 404, { error: "no session has this code" });
    const body = await readJsonBody(req);
    if (!body.ok) return reply(res, 400, { error: body.error });
    const b = (body.value ?? {}) as Record<string, unknown>;
    const target = b.target === "viewer" ? "viewer" : "agent";
    let done = false;
    if (action === "end") done = ctx.hub.endSession(code);
    if (action === "drop") done = ctx.hub.dropConnection(code, target);
    if (action === "error") done = ctx.hub.sendErrorTo(code, typeof b.message === "string" ? b.message : "", target);
    if (action === "send") {
      if (typeof b.message !== "object" || b.message === null || Array.isArray(b.message)) {
        return reply(res, 400, { error: 'body needs "message": an object' });
      }
      done = ctx.hub.sendRaw(code, b.message as Record<string, unknown>, target);
    }
    return done ? reply(res, 200, { ok: true }) : reply(res, 409, { error: `session has no ${target}` });
  }
  reply(res, 404, { error: "unknown test hook" });
}

const reply = (res: ServerResponse, status: number, value: unknown) => sendJson(res, status, value, false);

function applyUpdatePatch(u: UpdateConfig, v: unknown): string | null {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return "body must be a JSON object";
  const p = v as Record<string, unknown>;
  const textOrNull = (x: unknown) => x === null || typeof x === "string";
  if ("latest" in p && typeof p.latest !== "string") return "latest must be text";
  if ("minSupported" in p && !textOrNull(p.minSupported)) return "minSupported must be text or null";
  if ("setupUrl" in p && !textOrNull(p.setupUrl)) return "setupUrl must be text or null";
  if ("body" in p && !textOrNull(p.body)) return "body must be text or null";
  if ("status" in p && p.status !== null && !(Number.isInteger(p.status) && (p.status as number) >= 200 && (p.status as number) <= 599)) {
    return "status must be an HTTP status or null";
  }
  if ("latest" in p) u.latest = p.latest as string;
  if ("minSupported" in p) u.minSupported = p.minSupported as string | null;
  if ("setupUrl" in p) u.setupUrl = p.setupUrl as string | null;
  if ("body" in p) u.body = p.body as string | null;
  if ("status" in p) u.status = p.status as number | null;
  return null;
}

async function readJsonBody(req: IncomingMessage): Promise<{ ok: true; value: unknown } | { ok: false; error: string }> {
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > BODY_LIMIT) return { ok: false, error: "body too large" };
    chunks.push(chunk as Buffer);
  }
  const text = Buffer.concat(chunks).toString("utf8").trim();
  if (text === "") return { ok: true, value: null };
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false, error: "body is not valid JSON" };
  }
}

function corsHeaders(): Record<string, string> {
  // The agent's pages live on their own scheme and fetch from here cross-origin.
  return { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Methods": "GET, POST, OPTIONS", "Access-Control-Allow-Headers": "Content-Type" };
}

function sendJson(res: ServerResponse, status: number, value: unknown, cors = true): void {
  const body = JSON.stringify(value);
  res.writeHead(status, {
    "Content-Type": "application/json; charset=utf-8",
    "Content-Length": Buffer.byteLength(body),
    "Cache-Control": "no-store",
    ...(cors ? corsHeaders() : {}),
  });
  res.end(body);
}

export function isLoopback(addr: string | undefined): boolean {
  if (!addr) return false;
  return addr === "::1" || addr.startsWith("127.") || addr.startsWith("::ffff:127.");
}
