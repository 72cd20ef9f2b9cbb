// The page's own half of a bridge, the same whatever carries it to the shell: who listens to which
// application event, who listens to the window's focus, and the live streaming channels by id.
import { Channel, ChannelTable, type ChannelHost } from "./channel";

type EventHandler = (payload: unknown) => void;
type FocusHandler = (focused: boolean) => void;

export abstract class PageSide implements ChannelHost {
  private readonly channels = new ChannelTable();
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private readonly focusHandlers = new Set<FocusHandler>();

  /** Tells the other end that its sends on channel `id` fail from now on. */
  protected abstract channelClosed(id: number): void;

  createChannel(onmessage: (data: ArrayBuffer) => void): Channel {
    return new Channel(onmessage, this);
  }

  attachChannel(channel: Channel): number {
    return this.channels.add(channel);
  }

  detachChannel(id: number): void {
    this.channels.remove(id);
    this.channelClosed(id);
  }

  /** The live channel with this id, if the page still holds it. */
  channel(id: number): Channel | undefined {
    return this.channels.get(id);
  }

  /** One message for channel `id`; false when the page no longer holds it (the sender's send fails). */
  protected deliverToChannel(id: number, data: ArrayBuffer): boolean {
    return this.channels.deliver(id, data);
  }

  listen(event: string, handler: EventHandler): () => void {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    // Wrapped, so the same function listening twice is two listeners with two unlistens.
    const own: EventHandler = (payload) => handler(payload);
    set.add(own);
    return () => {
      set.delete(own);
    };
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  protected deliverEvent(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    for (const h of [...set]) h(payload);
  }

  /** For the window's `onFocusChanged`. */
  protected addFocusListener(cb: FocusHandler): () => void {
    const own: FocusHandler = (focused) => cb(focused);
    this.focusHandlers.add(own);
    return () => {
      this.focusHandlers.delete(own);
    };
  }

  get focusListenerCount(): number {
    return this.focusHandlers.size;
  }

  protected deliverFocus(focused: boolean): void {
    for (const cb of [...this.focusHandlers]) cb(focused);
  }
}
