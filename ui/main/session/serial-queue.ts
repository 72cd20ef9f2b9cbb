// Runs jobs one at a time in push order; a job's own awaits count as part of it. A disposed queue
// starts no further jobs (a job already running finishes on its own).
export class SerialQueue {
  private tail: Promise<void> = Promise.resolve();
  private disposed = false;
  private pending = 0;

  push(job: () => Promise<void> | void): Promise<void> {
    this.pending++;
    const run = async () => {
      try {
        if (!this.disposed) await job();
      } finally {
        this.pending--;
      }
    };
    // Jobs handle their own failures; a stray one must not stall the queue.
    this.tail = this.tail.then(run, run).catch(() => {});
    return this.tail;
  }

  get size(): number {
    return this.pending;
  }

  get is_disposed(): boolean {
    return this.disposed;
  }

  dispose(): void {
    this.disposed = true;
  }

  /** Resolves once every job pushed so far has finished. */
  idle(): Promise<void> {
    return this.tail;
  }
}
