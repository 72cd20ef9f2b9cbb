// Pen events from the supporter's "tools" channel, applied in any number and order: the drawing state
// stays within its limits whatever arrives.
import fc from "fast-check";
import { describe } from "vitest";
import {
  apply_pen_event,
  createOverlayState,
  isColour,
  MAX_ID_UNITS,
  MAX_POINTS_PER_STROKE,
  MAX_STROKES,
  MAX_WIDTH,
  MIN_WIDTH,
  type OverlayState,
} from "../overlay/pen";
import { anyNumber, fuzzIt, hostileText } from "./fuzz";

const colour = fc.oneof(
  fc.constantFrom("#ff0000", "#A1b2C3", "red", "#ff000080", "#fff", "#gggggg", " #ff0000", "#ff0000\n"),
  fc.string(),
);
const point = fc.oneof(
  { weight: 8, arbitrary: fc.record({ x: anyNumber, y: anyNumber }) },
  { weight: 1, arbitrary: fc.anything() },
  { weight: 1, arbitrary: fc.record({ x: fc.string(), y: anyNumber }) },
);
// A few ids, so that later events append to earlier strokes; some past the 64-unit cut.
const strokeId = fc.oneof(
  fc.constantFrom("s1", "s2", "s3", "x".repeat(64), "x".repeat(64) + "tail", "", "😀".repeat(40)),
  hostileText(80),
);
const penEvent = fc.oneof(
  {
    weight: 10,
    arbitrary: fc.record(
      {
        kind: fc.constant("stroke"),
        id: fc.oneof(strokeId, fc.anything()),
        color: colour,
        width: fc.oneof(anyNumber, fc.string()),
        points: fc.oneof(fc.array(point, { maxLength: 40 }), fc.array(point, { minLength: 500, maxLength: 700 }), fc.anything()),
      },
      { requiredKeys: ["kind"] },
    ),
  },
  {
    weight: 3,
    arbitrary: fc.record({ kind: fc.constant("laser"), x: anyNumber, y: anyNumber, color: colour }, { requiredKeys: ["kind"] }),
  },
  { weight: 2, arbitrary: fc.record({ kind: fc.constantFrom("undo", "clear", "laser_hide", "Stroke", "", "toString") }) },
  { weight: 1, arbitrary: fc.anything() },
);

function checkLimits(state: OverlayState): void {
  if (state.strokes.length > MAX_STROKES) throw new Error(`${state.strokes.length} strokes`);
  const ids = new Set<string>();
  for (const s of state.strokes) {
    if (s.id.length === 0 || s.id.length > MAX_ID_UNITS) throw new Error(`id of ${s.id.length} units`);
    if (ids.has(s.id)) throw new Error(`two strokes with id ${s.id}`);
    ids.add(s.id);
    if (!isColour(s.color)) throw new Error(`stroke colour ${s.color}`);
    if (!(s.width >= MIN_WIDTH && s.width <= MAX_WIDTH)) throw new Error(`width ${s.width}`);
    if (s.points.length === 0 || s.points.length > MAX_POINTS_PER_STROKE) throw new Error(`${s.points.length} points`);
    for (const p of s.points) {
      if (!(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1)) throw new Error(`point ${p.x},${p.y}`);
    }
  }
  const l = state.laser;
  if (l && !(isColour(l.color) && l.x >= 0 && l.x <= 1 && l.y >= 0 && l.y <= 1)) throw new Error("laser out of bounds");
}

// The shapes of the issue: a stroke at the limits, a stroke whose third point has a text x.
const seeds: unknown[][] = [
  [[{ kind: "stroke", id: "s1", color: "#ff0000", width: 24, points: Array.from({ length: 600 }, (_, i) => ({ x: i % 2, y: i / 600 })) }]],
  [[{ kind: "stroke", id: "s1", color: "#ff0000", width: 4, points: [{ x: 0, y: 0 }, { x: 1, y: 1 }, { x: "0.5", y: 1 }] }]],
  [[{ kind: "laser", x: 1.7, y: 0.5, color: "#00ff00" }, { kind: "clear" }, { kind: "undo" }]],
];

describe("pen events", () => {
  fuzzIt(
    "keep the drawing within its limits",
    "pen",
    () =>
      fc.property(fc.array(penEvent, { maxLength: 30 }), (events) => {
        const state = createOverlayState();
        for (const ev of events) {
          const before = JSON.stringify(state);
          const changed = apply_pen_event(state, ev);
          // Anything refused leaves the picture as it was.
          if (!changed && JSON.stringify(state) !== before) throw new Error("a refused event changed the state");
          checkLimits(state);
        }
      }),
    seeds as [unknown[]][],
  );
});
