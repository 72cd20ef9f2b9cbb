// An outage of every peer-to-peer path in the run's own network namespace: all UDP is dropped both
// ways (nftables) while TCP, and with it signaling, the DevTools port and X, goes on. Until the
// shaped link between two namespaces is there, this is how a session loses its data path.
import { execFileSync } from "node:child_process";

const TABLE = "vistelo_outage";

function nft(args, input) {
  execFileSync("nft", input ? ["-f", "-"] : args, { input, stdio: ["pipe", "pipe", "pipe"] });
}

/** Drops all UDP from now on; returns the function that lets it through again (safe to call twice). */
export function cutUdp() {
  if (process.env.VISTELO_NETNS !== "1") throw new Error("cutUdp: only inside the run's own network namespace");
  nft(null, `table inet ${TABLE} {
  chain out { type filter hook output priority 0; policy accept; meta l4proto udp drop; }
  chain in { type filter hook input priority 0; policy accept; meta l4proto udp drop; }
}
`);
  let restored = false;
  return () => {
    if (restored) return;
    restored = true;
    nft(["delete", "table", "inet", TABLE]);
  };
}
