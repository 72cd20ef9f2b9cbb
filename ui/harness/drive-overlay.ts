// Draws a few strokes and the laser through the "pen" event, as the supporter's viewer would.
import { harnessBridge as fake } from "./install-fake";

document.body.style.background = "#334155";
const wave = Array.from({ length: 120 }, (_, i) => ({ x: 0.1 + (i / 119) * 0.8, y: 0.3 + 0.1 * Math.sin(i / 8) }));
fake.emit("pen", { kind: "stroke", id: "wave", color: "#ef4444", width: 6, points: wave });
fake.emit("pen", { kind: "stroke", id: "dot", color: "#22c55e", width: 14, points: [{ x: 0.2, y: 0.7 }] });
fake.emit("pen", {
  kind: "stroke",
  id: "box",
  color: "#FACC15",
  width: 3,
  points: [
    { x: 0.5, y: 0.55 },
    { x: 0.8, y: 0.55 },
    { x: 0.8, y: 0.85 },
    { x: 0.5, y: 0.85 },
    { x: 0.5, y: 0.55 },
  ],
});
fake.emit("pen", { kind: "laser", x: 0.65, y: 0.7, color: "#3b82f6" });
