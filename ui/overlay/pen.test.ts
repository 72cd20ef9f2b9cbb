import { describe, expect, it } from "vitest";
import { apply_pen_event, createOverlayState, normalise_points, type OverlayState } from "./pen";

const pts = (n: number, start = 0) => Array.from({ length: n }, (_, i) => ({ x: ((start + i) % 100) / 100, y: 0.5 }));
const stroke = (id: string, points: unknown, extra: Record<string, unknown> = {}) => ({
  kind: "stroke",
  id,
  color: "#22c55e",
  width: 4,
  points,
  ...extra,
});

function stateWith(...events: unknown[]): OverlayState {
  const s = createOverlayState();
  for (const e of events) apply_pen_event(s, e);
  return s;
}

describe("normalise_points", () => {
  it.each([
    ["not an array", { x: 0, y: 0 }, null],
    ["empty", [], null],
    ["null element", [{ x: 0, y: 0 }, null], null],
    ["string coordinate", [{ x: 0, y: 0 }, { x: "0.5", y: 0 }], null],
    ["NaN", [{ x: NaN, y: 0 }], null],
    ["infinite", [{ x: 0, y: Infinity }], null],
    ["clamped", [{ x: 1.7, y: -0.2 }], [{ x: 1, y: 0 }]],
  ])("%s", (_name, input, expected) => {
    expect(normalise_points(input)).toEqual(expected);
  });

  it("looks at only the first 512 elements", () => {
    const many: unknown[] = pts(512);
    many.push("garbage after the limit");
    expect(normalise_points(many)).toHaveLength(512);
  });
});

describe("apply_pen_event", () => {
  it("takes the first 512 of 600 points into a new stroke", () => {
    const s = stateWith(stroke("a", pts(600)));
    expect(s.strokes[0].points).toEqual(pts(512));
  });

  it("ignores a stroke whose 3rd point has a string x, though the others are valid", () => {
    const bad = pts(5);
    (bad[2] as { x: unknown }).x = "0.3";
    const s = stateWith(stroke("a", bad));
    expect(s.strokes).toEqual([]);
  });

  it("stores (1.7, -0.2) as (1, 0) but ignores a laser at x 1.7", () => {
    const s = stateWith(stroke("a", [{ x: 1.7, y: -0.2 }]), { kind: "laser", x: 1.7, y: 0.5, color: "#ff0000" });
    expect(s.strokes[0].points).toEqual([{ x: 1, y: 0 }]);
    expect(s.laser).toBeNull();
  });

  it("fills a stroke up to 4000 points and then takes no more", () => {
    const events = [stroke("a", pts(500))];
    for (let i = 0; i < 6; i++) events.push(stroke("a", pts(500)));
    events.push(stroke("a", pts(490)));
    const s = stateWith(...events);
    expect(s.strokes[0].points).toHaveLength(3990);
    apply_pen_event(s, stroke("a", pts(20, 7)));
    expect(s.strokes[0].points).toHaveLength(4000);
    expect(s.strokes[0].points.slice(3990)).toEqual(pts(10, 7));
    apply_pen_event(s, stroke("a", pts(5)));
    expect(s.strokes[0].points).toHaveLength(4000);
  });

  it("drops the oldest stroke for the 201st, and undo then removes the 201st", () => {
    const s = stateWith(...Array.from({ length: 201 }, (_, i) => stroke(`s${i}`, pts(1))));
    expect(s.strokes).toHaveLength(200);
    expect(s.strokes[0].id).toBe("s1");
    expect(s.strokes[199].id).toBe("s200");
    apply_pen_event(s, { kind: "undo" });
    expect(s.strokes).toHaveLength(199);
    expect(s.strokes[s.strokes.length - 1].id).toBe("s199");
  });

  it("keeps an existing stroke's colour and width when more points arrive", () => {
    const s = stateWith(stroke("a", pts(2)), stroke("a", pts(2), { color: "#0000FF", width: 20 }));
    expect(s.strokes).toHaveLength(1);
    expect(s.strokes[0]).toMatchObject({ color: "#22c55e", width: 4 });
    expect(s.strokes[0].points).toHaveLength(4);
  });

  it("cuts a 100-character id to 64, so a later id with the same start appends", () => {
    const long = "x".repeat(64) + "a".repeat(36);
    const other = "x".repeat(64) + "b";
    const s = stateWith(stroke(long, pts(1)), stroke(other, pts(1)));
    expect(s.strokes).toHaveLength(1);
    expect(s.strokes[0].id).toBe("x".repeat(64));
    expect(s.strokes[0].points).toHaveLength(2);
  });

  it("splits an id by UTF-16 code units", () => {
    const s = stateWith(stroke("😀".repeat(40), pts(1)));
    expect(s.strokes[0].id.length).toBe(64);
  });

  it.each([
    [0.2, 1],
    [1, 1],
    [13.5, 13.5],
    [24, 24],
    [40, 24],
  ])("clamps width %s to %s", (width, expected) => {
    expect(stateWith(stroke("a", pts(1), { width })).strokes[0].width).toBe(expected);
  });

  it.each([
    ["a colour name", { color: "red" }],
    ["eight hex digits", { color: "#ff0000ff" }],
    ["three hex digits", { color: "#f00" }],
    ["a trailing newline", { color: "#ff0000\n" }],
    ["no colour", { color: undefined }],
    ["an empty id", { id: "" }],
    ["a numeric id", { id: 7 }],
    ["no width", { width: undefined }],
    ["a string width", { width: "4" }],
    ["an infinite width", { width: Infinity }],
  ])("ignores a stroke with %s", (_name, extra) => {
    const s = stateWith(stroke("a", pts(1), extra));
    expect(s.strokes).toEqual([]);
  });

  it("accepts colours in either letter case", () => {
    const s = stateWith(stroke("a", pts(1), { color: "#ABCdef" }), { kind: "laser", x: 0, y: 1, color: "#00FF00" });
    expect(s.strokes[0].color).toBe("#ABCdef");
    expect(s.laser).toEqual({ x: 0, y: 1, color: "#00FF00" });
  });

  it.each([
    ["x missing", { y: 0.5 }],
    ["x a string", { x: "0.5", y: 0.5 }],
    ["y below 0", { x: 0.5, y: -0.01 }],
    ["y NaN", { x: 0.5, y: NaN }],
    ["a bad colour", { x: 0.5, y: 0.5, color: "blue" }],
  ])("ignores a laser with %s", (_name, fields) => {
    const s = stateWith({ kind: "laser", color: "#ff0000", ...fields });
    expect(s.laser).toBeNull();
  });

  it("hides the laser, clears everything, and ignores unknown or shapeless events", () => {
    const s = stateWith(stroke("a", pts(3)), { kind: "laser", x: 0.2, y: 0.3, color: "#ff0000" });
    for (const junk of [null, 5, "clear", [], { kind: "erase" }, {}]) expect(apply_pen_event(s, junk)).toBe(false);
    expect(s.strokes).toHaveLength(1);
    expect(apply_pen_event(s, { kind: "laser_hide" })).toBe(true);
    expect(s.laser).toBeNull();
    apply_pen_event(s, { kind: "laser", x: 0.2, y: 0.3, color: "#ff0000" });
    apply_pen_event(s, { kind: "clear" });
    expect(s).toEqual({ strokes: [], laser: null });
  });
});
