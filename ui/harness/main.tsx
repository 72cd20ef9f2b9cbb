// The main window over a fake session: ?state=live&chat=1&update=blocked&perm=none ...
import { render } from "preact";
import "../main/styles.css";
import { MainWindow } from "../main/MainWindow";
import { installFakeBridge } from "../shared/fake";
import { sessionFromQuery } from "./fake-session";

installFakeBridge();
const session = sessionFromQuery(location.search);
if (session.started_at.value !== null) {
  setInterval(() => {
    session.now.value += 1000;
  }, 1000);
}
(window as unknown as { harness: unknown }).harness = { session };
render(<MainWindow view={session} />, document.getElementById("app")!);
