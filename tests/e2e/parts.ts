// Scenarios skip, rather than fail, in a tree where the agent or the dev server is not built.
import { test } from "@playwright/test";
import { missingParts } from "../../rig/env.mjs";

export function skipWithoutParts(): void {
  const missing = missingParts();
  test.skip(missing !== null, `not built: ${missing}`);
}
