// Small writes that come close together, saved several at a time: one write in flight, the next
// holding what came meanwhile, sent once it is full or the first of it has waited long enough.
// The push's checkpoints and the pull's pulled-file records both go through it: an item counts
// only once its write has answered, and a failed write rejects its own items.

export interface WriteBatcher<T> {
  /** Resolves once the item is saved; rejects with its batch's error. */
  add(item: T): Promise<void>;
  /** What waits is sent without waiting longer (the work is ending). */
  flush(): void;
}

export function writeBatcher<T>(write: (items: T[]) => Promise<void>, limits: { max: number; waitMs: number }): WriteBatcher<T> {
  const queue: { item: T; saved: () => void; failed: (error: unknown) => void }[] = [];
  let writing = false;
  let ending = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const schedule = () => {
    if (queue.length >= limits.max || (ending && queue.length > 0)) send();
    else if (timer === null && queue.length > 0) timer = setTimeout(send, limits.waitMs);
  };
  const send = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (writing || queue.length === 0) return;
    const batch = queue.splice(0, limits.max);
    writing = true;
    let written: Promise<void>;
    try {
      written = write(batch.map((entry) => entry.item));
    } catch (error) {
      // A write that throws before it returns a promise still settles its batch and frees the line.
      written = Promise.reject(error);
    }
    void written.then(
      () => {
        writing = false;
        for (const entry of batch) entry.saved();
        schedule();
      },
      (error: unknown) => {
        writing = false;
        for (const entry of batch) entry.failed(error);
        schedule();
      },
    );
  };
  return {
    add: (item) =>
      new Promise<void>((saved, failed) => {
        queue.push({ item, saved, failed });
        schedule();
      }),
    flush: () => {
      ending = true;
      send();
    },
  };
}
