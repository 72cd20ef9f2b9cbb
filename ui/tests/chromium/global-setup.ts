// The harness is built and served once for every file of the suite.
import type { TestProject } from "vitest/node";
import { serveHarness } from "../../harness/site.mjs";

declare module "vitest" {
  export interface ProvidedContext {
    harnessBase: string;
  }
}

export default async function setup(project: TestProject) {
  const site = await serveHarness();
  project.provide("harnessBase", site.base);
  return () => site.close();
}
