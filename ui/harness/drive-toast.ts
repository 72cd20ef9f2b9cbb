// ?text=... shows that text on the card, as the shell's "chat-toast" event would.
import { bridge, type FakeBridge } from "../shared/bridge";

const text = new URLSearchParams(location.search).get("text");
if (text !== null) (bridge as FakeBridge).emit("chat-toast", text);
