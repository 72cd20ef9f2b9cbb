import "./styles.css";
import { startMainPage } from "./page";

const dispose = startMainPage(document.getElementById("app")!);
window.addEventListener("pagehide", dispose);
window.addEventListener("beforeunload", dispose);
