// Copies the viewer's static files next to its compiled modules so that
// tools/viewer/dist is the complete page the dev server serves.
import { cpSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const viewer = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "viewer");
cpSync(join(viewer, "static"), join(viewer, "dist"), { recursive: true });
// The compiled modules are ES modules; node reads them as such for the tests.
writeFileSync(join(viewer, "dist", "package.json"), '{ "type": "module" }\n');
