import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { keyAction, keyEvent, mouseButton, MoveFilter, normalisedPoint, wheel } from "../src/input.js";

const box = { left: 100, top: 50, width: 400, height: 200 };

describe("pointer events", () => {
  test("positions are fractions of the shown screen, clamped to 0..1", () => {
    const cases: [number, number, [number, number]][] = [
      [100, 50, [0, 0]],
      [500, 250, [1, 1]],
      [300, 150, [0.5, 0.5]],
      [50, 400, [0, 1]],
      [NaN, 150, [0, 0.5]],
    ];
    for (const [cx, cy, want] of cases) {
      const p = normalisedPoint(cx, cy, box);
      assert.deepEqual([p.x, p.y], want, `${cx},${cy}`);
    }
    assert.deepEqual(normalisedPoint(10, 10, { left: 0, top: 0, width: 0, height: 0 }), { x: 0, y: 0 });
  });

  test("buttons map to left, middle and right", () => {
    const p = { x: 0.25, y: 0.75 };
    assert.deepEqual(mouseButton("mouse_down", p, 0), { type: "mouse_down", x: 0.25, y: 0.75, button: "left" });
    assert.equal((mouseButton("mouse_up", p, 1) as { button: string }).button, "middle");
    assert.equal((mouseButton("mouse_up", p, 2) as { button: string }).button, "right");
    assert.equal((mouseButton("mouse_up", p, 4) as { button: string }).button, "left");
  });

  test("wheel deltas keep their sign and become pixels", () => {
    const p = { x: 0.5, y: 0.5 };
    assert.deepEqual(wheel(p, 0, 120), { type: "mouse_wheel", deltaX: 0, deltaY: 120, x: 0.5, y: 0.5 });
    assert.deepEqual(wheel(p, -1, 3, 1), { type: "mouse_wheel", deltaX: -16, deltaY: 48, x: 0.5, y: 0.5 });
    assert.equal((wheel(p, 0, -1, 2) as { deltaY: number }).deltaY, -800);
  });

  test("a move to the same position is sent once", () => {
    const f = new MoveFilter();
    assert.deepEqual([f.accept({ x: 0.1, y: 0.2 }), f.accept({ x: 0.1, y: 0.2 }), f.accept({ x: 0.1, y: 0.3 })], [true, false, true]);
  });
});

describe("keyboard events", () => {
  const k = (key: string, code: string, mods: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey" | "isComposing", boolean>> = {}) => ({
    key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods,
  });

  test("key events carry key, code and all four modifier flags", () => {
    assert.deepEqual(keyEvent("key_down", k("A", "KeyA", { shiftKey: true, ctrlKey: true })), {
      type: "key_down", key: "A", code: "KeyA", ctrlKey: true, altKey: false, shiftKey: true, metaKey: false,
    });
    assert.deepEqual(Object.keys(keyEvent("key_up", k("Enter", "Enter"))), ["type", "key", "code", "ctrlKey", "altKey", "shiftKey", "metaKey"]);
  });

  test("which keystrokes are forwarded as keys, as text, or left to the IME", () => {
    const cases: [ReturnType<typeof k>, string][] = [
      [k("a", "KeyA"), "key"],
      [k("ArrowLeft", "ArrowLeft"), "key"],
      [k("Shift", "ShiftLeft", { shiftKey: true }), "key"],
      [k("c", "KeyC", { metaKey: true }), "key"],
      [k("Process", "KeyD"), "ignore"],
      [k("ㅇ", "KeyD", { isComposing: true }), "ignore"],
      [k("Dead", "Quote"), "ignore"],
      [k("é", ""), "text:é"],
      [k("😀", ""), "text:😀"],
      [k("a", "", { ctrlKey: true }), "ignore"],
      [k("", ""), "ignore"],
    ];
    for (const [e, want] of cases) {
      const a = keyAction(e);
      assert.equal(a.kind === "text" ? `text:${a.text}` : a.kind, want, JSON.stringify(e));
    }
  });
});
