// A streaming channel from the shell to this page. Its JSON form is what the shell turns into a live sink.
import type { Channel as ChannelValue } from "./types";

export interface ChannelHost {
  /** gives the channel its page-local id and starts routing its messages */
  attachChannel(channel: Channel): number;
  /** stops routing and tells the shell its sends must fail from now on */
  detachChannel(id: number): void;
}

let defaultHost: ChannelHost | null = null;

/** ui/shared's entry sets this so that `new Channel(cb)` binds to the page's bridge. */
export function setDefaultChannelHost(host: ChannelHost): void {
  defaultHost = host;
}

export class Channel implements ChannelValue {
  readonly id: number;
  onmessage: (data: ArrayBuffer) => void;
  private host: ChannelHost | null;

  constructor(onmessage: (data: ArrayBuffer) => void, host?: ChannelHost) {
    this.onmessage = onmessage;
    const h = host ?? defaultHost;
    if (!h) throw new Error("no bridge for channels");
    this.host = h;
    this.id = h.attachChannel(this);
  }

  get closed(): boolean {
    return this.host === null;
  }

  close(): void {
    const h = this.host;
    if (!h) return;
    this.host = null;
    h.detachChannel(this.id);
  }

  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }
}

/** Routes messages to live channels by id; shared by the real and the fake bridge. */
export class ChannelTable {
  private next = 1;
  private readonly live = new Map<number, Channel>();

  add(channel: Channel): number {
    const id = this.next++;
    this.live.set(id, channel);
    return id;
  }

  remove(id: number): void {
    this.live.delete(id);
  }

  get(id: number): Channel | undefined {
    return this.live.get(id);
  }

  deliver(id: number, data: ArrayBuffer): boolean {
    const ch = this.live.get(id);
    if (!ch) return false;
    ch.onmessage(data);
    return true;
  }
}

export function base64ToArrayBuffer(b64: string): ArrayBuffer {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out.buffer;
}
