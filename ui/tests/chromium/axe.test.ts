// axe-core's verdict (WCAG 2.1 A and AA, and best practices) on every state of the main window and on the
// toast, in Debian's Chromium over the built harness; and the overlay, which shows a screen reader nothing.
import { describe, expect, it } from "vitest";
import { axeFindings, axTreeOf, setSession, useBrowser } from "./browser";
import { MAIN_STATES, TOAST_TEXT } from "./states";

const browser = useBrowser();

describe("axe-core finds nothing", () => {
  it.each(MAIN_STATES)("in the main window: $name", async ({ query }) => {
    const page = await browser.open(`/harness/index.html?${query}`);
    expect(await axeFindings(page)).toEqual([]);
    expect(page.errors).toEqual([]);
  });

  it("in the main window as a join request arrives and a supporter's message is read out", async () => {
    const page = await browser.open("/harness/index.html?state=live&chat=1");
    await setSession(page, {
      state: "join_request",
      status: "비스텔로 고객센터 김지원 님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요.",
      chat_log: [{ id: "late", text: "잠시만요", mine: false }],
    });
    const tree = await axTreeOf(page);
    expect(tree.focused()?.role).toBe("group");
    expect(tree.liveRegions().map((r) => r.text)).toEqual(["지원자: 잠시만요"]);
    expect(await axeFindings(page)).toEqual([]);
  });

  it("in the toast", async () => {
    const page = await browser.open(`/toast.html?text=${TOAST_TEXT}`, { size: [360, 128] });
    expect(await axeFindings(page)).toEqual([]);
  });
});

describe("the overlay", () => {
  it("shows a screen reader nothing but its empty document", async () => {
    const page = await browser.open("/overlay.html", { size: [800, 600] });
    const tree = await axTreeOf(page);
    // This Chromium keeps the hidden body as an empty node: nothing in it to read or to reach.
    const rest = tree.nodes.filter((n) => n.role !== "RootWebArea");
    expect(rest.map((n) => [n.role, n.name, tree.textOf(n), n.props.focusable ?? false])).toEqual(
      rest.map(() => ["generic", "", "", false]),
    );
    expect(rest.length).toBeLessThanOrEqual(1);
    // Hidden whole on purpose: its body is aria-hidden for the Qt web view, whose Chromium would expose an
    // empty body, and its canvas for a newer one, which ignores aria-hidden on a body. So no main landmark
    // and no heading either.
    expect(await axeFindings(page, ["aria-hidden-body", "landmark-one-main", "page-has-heading-one"])).toEqual([]);
  });
});
