// Walks a controller through the usual steps of a session.
import type { SessionState } from "../types";
import { flush, type Harness, makeHarness } from "./fakes";

export const CODE = "12345678";
export const ICE = [{ urls: "stun:stun.example.test:3478" }];

export async function started(setup?: (h: Harness) => void): Promise<Harness> {
  const h = makeHarness(setup);
  h.c.start();
  await flush();
  return h;
}

/** "지원 받기", the socket opens and the server issues a code. */
export async function waiting(h: Harness): Promise<Harness> {
  h.c.start_session();
  await flush();
  h.socket().server_open();
  h.socket().server_send({ type: "created", code: CODE, iceServers: ICE });
  await flush();
  return h;
}

export async function join_request(h: Harness): Promise<Harness> {
  await waiting(h);
  h.socket().server_send({ type: "join_request", who: { org: "Acme", name: "Kim" } });
  await flush();
  return h;
}

export async function live(h: Harness): Promise<Harness> {
  await join_request(h);
  h.c.approve_join();
  await flush();
  return h;
}

/** Live with all four channels open. */
export async function connected(h: Harness): Promise<Harness> {
  await live(h);
  for (const ch of h.peer().channels) ch.remote_open();
  await flush();
  return h;
}

export async function reach(state: SessionState, setup?: (h: Harness) => void): Promise<Harness> {
  const h = await started(setup);
  switch (state) {
    case "idle":
      return h;
    case "waiting":
      return waiting(h);
    case "join_request":
      return join_request(h);
    case "live":
      return live(h);
    case "ended":
      await waiting(h);
      h.c.end_session();
      await flush();
      return h;
    case "error":
      await waiting(h);
      h.socket().server_send({ type: "error", message: "서버 점검 중" });
      await flush();
      return h;
  }
}
