// ?text=... shows that text on the card, as the shell's "chat-toast" event would.
import { harnessBridge } from "./install-fake";

const text = new URLSearchParams(location.search).get("text");
if (text !== null) harnessBridge.emit("chat-toast", text);
