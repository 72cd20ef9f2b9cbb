import { render } from "preact";
import "./styles.css";
import { createSessionEnv } from "./env";
import { MainWindow } from "./MainWindow";
import { SessionController } from "./session/controller";

const controller = new SessionController(createSessionEnv());
controller.start();

let disposed = false;
const dispose = () => {
  if (disposed) return;
  disposed = true;
  controller.dispose();
};
window.addEventListener("pagehide", dispose);
window.addEventListener("beforeunload", dispose);

render(<MainWindow view={controller} />, document.getElementById("app")!);
