// "frames" channel: frame messages from the native stream loop go out unchanged, and each one is
// acknowledged once so the stream can pace itself on the channel's buffer.
import type { Bridge, Channel } from "../../shared/types";
import type { DataChannelLike } from "./env";
import { close_channel } from "./env";

export const FRAMES_LOW_WATER = 65536;

export class FrameRelay {
  private deferred = 0;
  readonly stream: Channel;
  private channel: DataChannelLike | null;

  constructor(
    channel: DataChannelLike,
    private readonly bridge: Bridge,
  ) {
    this.channel = channel;
    channel.bufferedAmountLowThreshold = FRAMES_LOW_WATER;
    channel.addEventListener("bufferedamountlow", () => {
      if (this.channel !== channel) return;
      while (this.deferred > 0) {
        this.deferred--;
        this.ack(true);
      }
    });
    this.stream = bridge.createChannel((data) => this.on_frame(data));
  }

  /** Hands the stream channel to the native side; the stream loop starts sending. */
  attach(): void {
    this.bridge.invoke("attach_frame_channel", { channel: this.stream }).catch(() => {});
  }

  /** Teardown: the channel is closed; late frames find none and are dropped without an ack. */
  detach(): void {
    const ch = this.channel;
    this.channel = null;
    this.deferred = 0;
    close_channel(ch);
  }

  on_frame(data: ArrayBuffer): void {
    const ch = this.channel;
    if (ch === null || ch.readyState !== "open") return;
    try {
      ch.send(data);
    } catch {
      // The ack still follows the buffer, so the stream is never left waiting.
    }
    if (ch.bufferedAmount <= FRAMES_LOW_WATER) this.ack(false);
    else this.deferred++;
  }

  private ack(congested: boolean): void {
    this.bridge.invoke("frame_ack", { congested }).catch(() => {});
  }
}
