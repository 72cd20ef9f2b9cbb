// The viewer page in Debian's Chromium, served by the dev server: painting
// real JPEG tiles fed through the test hook, and the signaling side of a
// join driven by a scripted agent. No peer connection is needed for these.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import type { Browser, Page } from "playwright-core";
import type { DevServer } from "../src/devserver.js";
import { haveChromium, launchChromium, VIEWER_DIR } from "./browser.js";
import { quietServer, TestClient } from "./helpers.js";

describe("viewer page", { skip: haveChromium ? false : "no Chromium" }, () => {
  let server: DevServer;
  let browser: Browser;
  let page: Page;
  const errors: string[] = [];

  before(async () => {
    server = await quietServer({ viewerDir: VIEWER_DIR });
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  const open = async (query = "") => {
    page = await browser.newPage();
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(`${server.httpUrl}/viewer/${query}`);
    await page.waitForFunction(() => "__viewer" in window);
  };

  // Builds a frame message in the page from solid-colour JPEG tiles.
  const feed = (width: number, height: number, key: boolean, tiles: [number, number, number, number, string][]) =>
    page.evaluate(
      async ({ width, height, key, tiles }) => {
        const frameModule = "./src/frame.js";
        const { packFrameMessage } = await import(frameModule);
        const parts = [];
        for (const [x, y, w, h, color] of tiles) {
          const c = new OffscreenCanvas(w, h);
          const g = c.getContext("2d")!;
          g.fillStyle = color;
          g.fillRect(0, 0, w, h);
          const blob = await c.convertToBlob({ type: "image/jpeg", quality: 0.95 });
          parts.push({ x, y, w, h, jpeg: new Uint8Array(await blob.arrayBuffer()) });
        }
        const msg: Uint8Array = packFrameMessage(width, height, key, parts);
        let s = "";
        for (const b of msg) s += String.fromCharCode(b);
        const v = (window as any).__viewer;
        v.feedFrame(btoa(s));
        await v.idle();
      },
      { width, height, key, tiles },
    );

  const pixel = (x: number, y: number) =>
    page.evaluate(({ x, y }) => [...(window as any).__viewer.canvas.getContext("2d").getImageData(x, y, 1, 1).data].slice(0, 3), { x, y });

  const near = (got: number[], want: number[]) => got.every((v, i) => Math.abs(v - want[i]) <= 12);

  test("paints key and delta messages at their places, resizes, and survives a malformed one", async () => {
    await open("?test=1");
    const v0 = await page.evaluate(() => (window as any).__viewer.snapshot());
    assert.equal(v0.state, "idle");
    assert.equal(v0.frames, 0);

    await feed(128, 64, true, [[0, 0, 64, 64, "#ff0000"], [64, 0, 64, 64, "#0000ff"]]);
    assert.deepEqual(await page.evaluate(() => [(window as any).__viewer.canvas.width, (window as any).__viewer.canvas.height]), [128, 64]);
    assert.ok(near(await pixel(32, 32), [255, 0, 0]));
    assert.ok(near(await pixel(96, 32), [0, 0, 255]));

    await feed(128, 64, false, [[64, 0, 64, 64, "#00ff00"]]);
    assert.ok(near(await pixel(96, 32), [0, 255, 0]), "delta tile painted over the old one");
    assert.ok(near(await pixel(32, 32), [255, 0, 0]), "the rest stays");

    await page.evaluate(() => (window as any).__viewer.feedFrame(btoa("VS\x01\x00garbage")));
    await feed(128, 64, false, [[0, 0, 64, 64, "#ffffff"]]);
    assert.ok(near(await pixel(32, 32), [255, 255, 255]), "painting goes on after a bad message");

    await feed(64, 32, true, [[0, 0, 64, 32, "#ffff00"]]);
    const v = await page.evaluate(() => (window as any).__viewer.snapshot());
    assert.deepEqual(v.lastFrameSize, { width: 64, height: 32 });
    assert.equal(v.errors.parse, 1);
    assert.equal(v.errors.decode, 0);
    assert.equal(v.messages, 4);
    assert.equal(v.counts.keyMessages, 2);
    assert.equal(v.counts.deltaMessages, 2);
    assert.equal(v.keyFrames, 2);
    assert.deepEqual(v.firstMessage.tiles, [[0, 0, 64, 64], [64, 0, 64, 64]]);
    assert.equal(v.firstMessage.key, true);
    assert.ok(near(await pixel(10, 10), [255, 255, 0]));
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("join, reject, join again, approve and the agent leaving, as the page shows them", async () => {
    const agent = await TestClient.connect(server);
    agent.send({ type: "hello", role: "agent" });
    const { code } = await agent.next();
    await agent.next();
    await open();
    const state = () => page.evaluate(() => (window as any).__viewer.state);
    const waitState = (s: string) => page.waitForFunction((s) => (window as any).__viewer.state === s, s, { timeout: 5000 });

    await page.fill("#code-input", "1234567");
    await page.click("#join-button");
    assert.equal(await state(), "error", "a short code is refused in the page");

    await page.fill("#code-input", code);
    await page.fill("#name-input", "박지원");
    await page.fill("#org-input", "원격지원팀");
    await page.click("#join-button");
    assert.deepEqual(await agent.next(), { type: "join_request", who: { org: "원격지원팀", name: "박지원" } });
    await waitState("pending");
    assert.equal(await page.getAttribute("body", "data-state"), "pending");
    assert.equal(await page.isDisabled("#join-button"), true);

    agent.send({ type: "reject" });
    await waitState("rejected");
    assert.equal(await page.isDisabled("#join-button"), false);

    await page.click("#join-button");
    assert.equal((await agent.next()).type, "join_request");
    await waitState("pending");
    agent.send({ type: "approve" });
    assert.equal((await agent.next()).type, "approved");
    await waitState("approved");

    agent.send({ type: "leave" });
    await waitState("ended");
    const log = await page.evaluate(() => (window as any).__viewer.signalLog.map((e: { dir: string; type: string }) => `${e.dir}:${e.type}`));
    assert.deepEqual(log, ["out:join", "in:pending", "in:rejected", "out:join", "in:pending", "in:approved", "in:ended"]);
    assert.deepEqual(errors, []);
    agent.close();
    await page.close();
  });

  test("a wrong code shows the server's error", async () => {
    await open("?code=00000000&autojoin=1");
    await page.waitForFunction(() => (window as any).__viewer.state === "error");
    assert.match(await page.textContent("#status") ?? "", /no session has this code/);
    await page.close();
  });
});
