import { invoke, listen } from "../shared/bridge";
import { startToastPage } from "./page";

startToastPage(document, listen, (name) => invoke(name));
