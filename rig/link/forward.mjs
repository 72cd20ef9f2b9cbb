// A TCP forwarder: node forward.mjs LISTEN_HOST:PORT TARGET_HOST:PORT. The link helper runs one on
// each host so that a server on the viewer's loopback is reached from the agent's loopback across
// the shaped link.
import net from "node:net";

const [listen, target] = process.argv.slice(2).map((a) => {
  const i = a.lastIndexOf(":");
  return { host: a.slice(0, i), port: Number(a.slice(i + 1)) };
});
const server = net.createServer((client) => {
  client.setNoDelay(true);
  const upstream = net.connect(target, () => upstream.setNoDelay(true));
  client.pipe(upstream).pipe(client);
  const end = () => { client.destroy(); upstream.destroy(); };
  client.on("error", end).on("close", end);
  upstream.on("error", end).on("close", end);
});
server.listen(listen, () => console.log(`forward: listening on ${listen.host}:${listen.port} -> ${target.host}:${target.port}`));
