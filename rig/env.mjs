// The session rig: what the end-to-end tests, the demo and the benchmarks set up and drive.
export * from "./procs.mjs";
export * from "./xdisplay.mjs";
export * from "./pixels.mjs";
export * from "./services.mjs";
