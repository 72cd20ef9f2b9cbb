// Runs before the toast and overlay pages' own scripts, so that they start on the fake bridge.
import { labelFromPath } from "../shared/qt";
import { installFakeBridge } from "../shared/fake";

export const harnessBridge = installFakeBridge({ label: labelFromPath(location.pathname) });
