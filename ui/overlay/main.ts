import { listen } from "../shared/bridge";
import { pageLayers, startOverlayPage, type OverlayCanvas } from "./page";

const canvas = document.getElementById("board") as HTMLCanvasElement;
startOverlayPage(canvas as unknown as OverlayCanvas, window, listen, pageLayers(document));
