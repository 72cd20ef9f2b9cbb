// The signaling connection: one WebSocket at a time, the queue that applies its server messages one
// after another, and the signals held back until the customer approves the join.
import type { SocketLike } from "./env";
import { SerialQueue } from "./serial-queue";

const SOCKET_OPEN = 1;

export type Payload = Record<string, unknown>;

/** One socket and its message queue; once closed, none of its handlers runs again. */
export interface Connection {
  readonly url: string;
}

export interface SignalingHost {
  create_socket(url: string): SocketLike;
  /** The hello to send now that the socket opened. */
  hello(): Payload;
  /** Applies one server message; the queue waits for it. A throw is reported through `failed`. */
  apply(text: string, conn: Connection): Promise<void>;
  failed(e: unknown): void;
  socket_error(conn: Connection): void;
  /** The current socket closed on its own: called at once, before the messages that came before it apply. */
  socket_closed(conn: Connection): void;
  /** The current socket closed on its own (not through `close`). */
  socket_lost(conn: Connection, opened: boolean): void;
}

interface Link extends Connection {
  readonly socket: SocketLike;
  readonly queue: SerialQueue;
  opened: boolean;
}

export class SignalingClient {
  private link: Link | null = null;
  private held: Payload[] = [];
  private released = false;

  constructor(private readonly host: SignalingHost) {}

  /** Whether signals go out at once (true) or wait in outgoing_signals (false). */
  get approved(): boolean {
    return this.released;
  }

  get outgoing_signals(): readonly Payload[] {
    return this.held;
  }

  get socket(): SocketLike | null {
    return this.link?.socket ?? null;
  }

  /** True while `conn` is the connection in use. */
  is_current(conn: Connection): boolean {
    return this.link === conn;
  }

  /** Opens a new socket as the current connection, closing any previous one. */
  open(url: string): Connection {
    this.close();
    const socket = this.host.create_socket(url);
    const link: Link = { url, socket, queue: new SerialQueue(), opened: false };
    this.link = link;
    socket.addEventListener("open", () => {
      if (this.link !== link) return;
      link.opened = true;
      this.send(this.host.hello());
    });
    socket.addEventListener("message", (ev: { data: unknown }) => {
      if (this.link !== link) return;
      const data = ev.data;
      void link.queue.push(async () => {
        try {
          await this.host.apply(typeof data === "string" ? data : String(data), link);
        } catch (e) {
          if (this.link === link) this.host.failed(e);
        }
      });
    });
    // The socket's own end takes its turn behind the messages that came before it: a session the
    // server ended just before closing shows as ended, not as lost.
    socket.addEventListener("error", () => {
      if (this.link !== link) return;
      void link.queue.push(() => {
        if (this.link === link) this.host.socket_error(link);
      });
    });
    socket.addEventListener("close", () => {
      if (this.link !== link) return;
      this.host.socket_closed(link);
      void link.queue.push(() => {
        if (this.link !== link) return;
        this.forget(link);
        this.host.socket_lost(link, link.opened);
      });
    });
    return link;
  }

  /** Closes and forgets the socket, so its later close notification changes nothing. */
  close(): void {
    const link = this.link;
    if (!link) return;
    this.forget(link);
    try {
      link.socket.close();
    } catch {
      // already closing
    }
  }

  /** The queue dies with its connection: once it is closed or lost, nothing still waiting in it runs. */
  private forget(link: Link): void {
    this.link = null;
    link.queue.dispose();
  }

  /** Sends only on an open socket; otherwise the message is dropped. */
  send(message: Payload): void {
    const ws = this.link?.socket;
    if (!ws || ws.readyState !== SOCKET_OPEN) return;
    try {
      ws.send(JSON.stringify(message));
    } catch {
      // a send on a dying socket is dropped like one on a closed socket
    }
  }

  send_signal(payload: Payload): void {
    if (!this.released) this.held.push(payload);
    else this.send({ type: "signal", payload });
  }

  /** Approval: every held signal leaves in production order, later ones go out at once. */
  release(): void {
    this.released = true;
    const queued = this.held;
    this.held = [];
    for (const payload of queued) this.send({ type: "signal", payload });
  }

  /** Back to holding; signals not yet sent are discarded. */
  hold(): void {
    this.released = false;
    this.held = [];
  }
}
