// A 2D context that writes down what is drawn, with the style in force at each fill and stroke.

export type Op =
  | { op: "clearRect"; args: number[] }
  | { op: "beginPath" }
  | { op: "moveTo" | "lineTo"; x: number; y: number }
  | { op: "arc"; x: number; y: number; r: number }
  | { op: "fill"; style: unknown }
  | { op: "stroke"; style: unknown; width: number; cap: string; join: string }
  | { op: "drawImage"; source: unknown };

export interface RecordedGradient {
  args: number[];
  stops: [number, string][];
}

export function recordingContext() {
  const ops: Op[] = [];
  const gradients: RecordedGradient[] = [];
  const ctx = {
    lineCap: "butt" as CanvasLineCap,
    lineJoin: "miter" as CanvasLineJoin,
    lineWidth: 1,
    strokeStyle: "#000000" as string | CanvasGradient | CanvasPattern,
    fillStyle: "#000000" as string | CanvasGradient | CanvasPattern,
    clearRect: (...args: number[]) => ops.push({ op: "clearRect", args }),
    beginPath: () => ops.push({ op: "beginPath" }),
    moveTo: (x: number, y: number) => ops.push({ op: "moveTo", x, y }),
    lineTo: (x: number, y: number) => ops.push({ op: "lineTo", x, y }),
    arc: (x: number, y: number, r: number) => ops.push({ op: "arc", x, y, r }),
    fill: () => ops.push({ op: "fill", style: ctx.fillStyle }),
    stroke: () =>
      ops.push({ op: "stroke", style: ctx.strokeStyle, width: ctx.lineWidth, cap: ctx.lineCap, join: ctx.lineJoin }),
    drawImage: (source: unknown) => ops.push({ op: "drawImage", source }),
    createRadialGradient: (...args: number[]) => {
      const g: RecordedGradient = { args, stops: [] };
      gradients.push(g);
      return { addColorStop: (o: number, c: string) => g.stops.push([o, c]), _rec: g } as unknown as CanvasGradient;
    },
  };
  return { ctx, ops, gradients };
}

/** Layers for the painter whose contexts record. */
export function recordingLayers() {
  const layers: { canvas: { width: number; height: number }; rec: ReturnType<typeof recordingContext> }[] = [];
  const env = {
    createLayer(width: number, height: number) {
      const rec = recordingContext();
      const canvas = { width, height, getContext: () => rec.ctx, rec };
      layers.push({ canvas, rec });
      return canvas;
    },
  };
  return { env, layers };
}
