// The real agent against a hostile server: texts of megabytes are bounded before the window shows them, so
// it answers at once and 즉시 종료 stays in the mouse's reach; an approval the customer never gave asks the
// customer, and nothing is captured or signalled before 접속 승인; an update answer without end is read no
// further than its bound. The sessions run in hostile-server-session.mjs, in a network namespace of its
// own so that its servers can take the agent's build-time addresses; this reads what it saw.
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, test } from "@playwright/test";
import { LOG_DIR } from "../../rig/env.mjs";
import { skipWithoutParts } from "./parts.ts";

const SESSION = fileURLToPath(new URL("./hostile-server-session.mjs", import.meta.url));
const CONSENT = "지원자가 접속을 요청했습니다. 승인하면 바로 화면이 공유됩니다.";
const PROMPT_TAIL = " 님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요.";
// Generous: the window answered in tens of milliseconds here, where it froze for minutes before the bounds.
const ANSWER_MS = 5000;

interface Reach {
  in_view: boolean;
  hit: boolean;
}
interface Hostile {
  bytes: number;
  shown_ms: number;
  answer_ms: number;
  status: string;
  code: string;
  buttons: string[];
  reach: Reach | null;
  pressed?: boolean;
  leave?: boolean;
  after?: string;
}
interface Run {
  cases: {
    error: Hostile;
    join_request: Hostile;
    created: Hostile;
    approved_alone: { prompt: string; sent: string[]; threads: [number, number]; pressed: boolean; after_press: string[]; live: string; live_threads: number };
    refused: { prompt: string; after: string; sent: string[]; threads: [number, number] };
  };
  update: { requests: number; written: number; let_go_ms: number | null; banner: string[]; alive: boolean };
  agent_alive: boolean;
}

function runInOwnNamespace(logs: string): Promise<{ code: number | null; stdout: string; stderr: string }> {
  return new Promise((resolve, reject) => {
    const child = spawn("unshare", ["-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', process.execPath, SESSION], {
      stdio: ["ignore", "pipe", "pipe"],
      env: { ...process.env, VISTELO_E2E_LOGS: logs },
    });
    let stdout = "", stderr = "";
    child.stdout.setEncoding("utf8").on("data", (d) => { stdout += d; });
    child.stderr.setEncoding("utf8").on("data", (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill("SIGKILL"), 150_000);
    child.once("error", (err) => { clearTimeout(timer); reject(err); });
    child.once("close", (code) => { clearTimeout(timer); resolve({ code, stdout, stderr }); });
  });
}

test.beforeEach(() => skipWithoutParts());

test("a hostile server: megabyte texts bounded, 즉시 종료 in reach, an approval alone asks the customer, an endless update answer cut", async () => {
  test.skip(process.getuid?.() !== 0, "the session's own network namespace needs root");
  test.setTimeout(180_000);
  const logs = join(LOG_DIR, "hostile-server");
  mkdirSync(logs, { recursive: true });
  const run = await runInOwnNamespace(logs);
  writeFileSync(join(logs, "session.json"), run.stdout);
  writeFileSync(join(logs, "session.err"), run.stderr);
  expect(run.code, `the hostile-server session failed; see ${logs}/session.err: ${run.stderr.slice(-2000)}`).toBe(0);
  const r: Run = JSON.parse(run.stdout.trim().split("\n").filter((l) => l.startsWith("{")).pop()!);
  const { error, join_request, created, approved_alone: alone, refused } = r.cases;
  const figures = Object.entries({ error, join_request, created })
    .map(([name, c]) => `${name} ${(c.bytes / 1e6).toFixed(1)} MB: shown in ${c.shown_ms} ms, next answer ${c.answer_ms} ms`)
    .join("; ");
  console.log(`e2e: hostile server: ${figures}; update answer let go ${r.update.let_go_ms} ms after the request`);
  test.info().annotations.push({ type: "answer times", description: figures });

  // "error" with 1 MB of "오류 ": its text cut to 200 code units; the window answers; 지원 받기 in reach.
  expect(error.bytes).toBeGreaterThanOrEqual(1 << 20);
  expect(error.buttons).toEqual(["지원 받기"]);
  expect(error.status.length).toBeLessThanOrEqual(200);
  expect(error.status.startsWith("오류 오류 ")).toBe(true);
  expect(error.shown_ms + error.answer_ms).toBeLessThan(ANSWER_MS);
  expect(error.reach).toMatchObject({ in_view: true, hit: true });

  // A join request whose names are 1 MB each: 64 code units of each in the prompt; 즉시 종료 pressed by a mouse.
  expect(join_request.status).toBe(`${"회".repeat(64)} ${"김".repeat(64)}${PROMPT_TAIL}`);
  expect(join_request.shown_ms + join_request.answer_ms).toBeLessThan(ANSWER_MS);
  expect(join_request.reach).toMatchObject({ in_view: true, hit: true });
  expect([join_request.pressed, join_request.leave, join_request.after]).toEqual([true, true, "지원을 종료했습니다."]);

  // A "created" whose code is 10 MB: a bad message; the code shown stays the good one; 즉시 종료 in reach.
  expect(created.bytes).toBeGreaterThanOrEqual(10_000_000);
  expect(created.code).toBe("2468 1357");
  expect(created.status.length).toBeLessThan(300);
  expect(created.shown_ms + created.answer_ms).toBeLessThan(ANSWER_MS);
  expect(created.reach).toMatchObject({ in_view: true, hit: true });
  expect([created.pressed, created.leave]).toEqual([true, true]);

  // "approved" with no join request: the consent prompt; for 3 s nothing sent and no capture thread.
  expect(alone.prompt).toBe(CONSENT);
  expect(alone.sent).toEqual([]);
  expect(alone.threads[1]).toBe(alone.threads[0]);
  // 접속 승인: approve and the offer leave, capture starts, the session is live.
  expect(alone.pressed).toBe(true);
  expect(alone.after_press.slice(0, 2)).toEqual(["approve", "signal:offer"]);
  expect(alone.live).toBe("원격 지원이 진행 중입니다. 언제든지 즉시 종료할 수 있습니다.");
  expect(alone.live_threads).toBeGreaterThan(alone.threads[0]);

  // "peer_ready" after a join request with who: the prompt names them; 거절 sends only the reject.
  expect(refused.prompt).toBe(`다른 회사 누군가${PROMPT_TAIL}`);
  expect(refused.sent).toEqual(["reject"]);
  expect(refused.after).toBe("접속을 거절했습니다. 다시 대기 중입니다.");
  expect(refused.threads[1]).toBe(refused.threads[0]);

  // The update answer without end: given up at once past its 64 KiB, no banner, the window alive.
  expect(r.update.requests).toBe(1);
  expect(r.update.let_go_ms).not.toBeNull();
  expect(r.update.let_go_ms!).toBeLessThan(10_000 + ANSWER_MS);
  expect(r.update.banner).toEqual([]);
  expect([r.update.alive, r.agent_alive]).toEqual([true, true]);
});
