// Shared set-up for the end-to-end tests, the demo and the benchmark.
export * from "./procs.mjs";
export * from "./xdisplay.mjs";
export * from "./pixels.mjs";
export * from "./services.mjs";
