// The main page's start: the session over the shell's bridge, or a plain error when the shell is missing.
import { render } from "preact";
import { hasBridge } from "../shared/bridge";
import { createSessionEnv } from "./browser-env";
import { MainWindow } from "./MainWindow";
import { NoShellWindow } from "./NoShellWindow";
import { collectAfterSessions, pageCollectEnv } from "./session/collect";
import { SessionController } from "./session/controller";
import { RESTARTED_STATUS, restartedByShell } from "./window-restarted";

/** Renders into `root`; returns the session's teardown, which the page runs when it goes away. */
export function startMainPage(root: HTMLElement, w: Window & typeof globalThis = window): () => void {
  if (!hasBridge()) {
    render(<NoShellWindow />, root);
    return () => {};
  }
  const controller = new SessionController(createSessionEnv(w));
  controller.start();
  // The page's first state, with a word on why it is here again.
  if (restartedByShell(w.location?.search ?? "")) controller.status.value = RESTARTED_STATUS;
  render(<MainWindow view={controller} />, root);
  const stopCollecting = collectAfterSessions(controller.state, pageCollectEnv(w));
  let disposed = false;
  return () => {
    if (disposed) return;
    disposed = true;
    stopCollecting();
    controller.dispose();
  };
}
