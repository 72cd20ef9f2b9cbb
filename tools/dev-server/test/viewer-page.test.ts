// The viewer page in Debian's Chromium, served by the dev server: painting
// real JPEG tiles fed through the test hook, and the signaling side of a
// join driven by a scripted agent. No peer connection is needed for these.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { Page } from "playwright-core";
import { haveChromium, solidTileMessage, type SolidTile, viewerRig } from "./browser.js";
import { TestClient } from "./helpers.js";

describe("viewer page", { skip: haveChromium ? false : "no Chromium" }, () => {
  const rig = viewerRig();
  let page: Page;
  const errors = rig.errors;

  const open = async (query = "") => {
    page = await rig.newPage();
    await page.goto(`${rig.server.httpUrl}/viewer/${query}`);
    await page.waitForFunction(() => "__viewer" in window);
  };

  // A frame message of solid-colour JPEG tiles, handled as if it came off "frames".
  const feed = async (width: number, height: number, key: boolean, tiles: SolidTile[]) => {
    const message = await page.evaluate(solidTileMessage, { frameModule: "./src/frame.js", width, height, key, tiles });
    await page.evaluate(async (m) => {
      const v = (window as any).__viewer;
      v.feedFrame(m);
      await v.idle();
    }, message);
  };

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
    const agent = await TestClient.connect(rig.server);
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
