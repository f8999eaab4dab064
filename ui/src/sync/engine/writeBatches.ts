// Small writes that come close together, saved several at a time: one write in flight (or a
// few), the next holding what came meanwhile, sent once it is full or the first of it has waited
// long enough.
// The push's checkpoints, the pull's pulled-file records and the pulled files themselves go
// through it: an item counts only once its write has answered, and a failed write rejects its
// own items.

export interface WriteBatcher<T> {
  /** Resolves once the item is saved; rejects with its batch's error. */
  add(item: T): Promise<void>;
  /** What waits is sent without waiting longer (the work is ending). */
  flush(): void;
}

export interface BatchLimits<T> {
  /** Items in one write at most. */
  max: number;
  waitMs: number;
  /** Writes in flight at once; one unless said. */
  inFlight?: number;
  /** With `weigh`: a write takes items while their weight stays within this (always one at least). */
  maxWeight?: number;
  weigh?: (item: T) => number;
}

export function writeBatcher<T>(write: (items: T[]) => Promise<void>, limits: BatchLimits<T>): WriteBatcher<T> {
  const queue: { item: T; weight: number; at: number; saved: () => void; failed: (error: unknown) => void }[] = [];
  const maxWeight = limits.maxWeight ?? Infinity;
  let queuedWeight = 0;
  const inFlight = limits.inFlight ?? 1;
  let writing = 0;
  let ending = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  // The first item waiting bounds the wait: once it has waited long enough, what waits goes as
  // soon as a write is free (not a whole wait later).
  const schedule = () => {
    if (queue.length === 0) return;
    const waited = Date.now() - queue[0]!.at;
    if (queue.length >= limits.max || queuedWeight >= maxWeight || ending || waited >= limits.waitMs) send();
    else if (timer === null) timer = setTimeout(send, limits.waitMs - waited);
  };
  const batchLength = () => {
    let length = 0;
    let weight = 0;
    while (length < queue.length && length < limits.max && (length === 0 || weight + queue[length]!.weight <= maxWeight)) {
      weight += queue[length]!.weight;
      length += 1;
    }
    return length;
  };
  const send = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (writing >= inFlight || queue.length === 0) return;
    const batch = queue.splice(0, batchLength());
    for (const entry of batch) queuedWeight -= entry.weight;
    writing += 1;
    let written: Promise<void>;
    try {
      written = write(batch.map((entry) => entry.item));
    } catch (error) {
      // A write that throws before it returns a promise still settles its batch and frees the line.
      written = Promise.reject(error);
    }
    // Several writes may be free: a full batch left behind goes at once too.
    if (queue.length > 0 && writing < inFlight) schedule();
    void written.then(
      () => {
        writing -= 1;
        for (const entry of batch) entry.saved();
        schedule();
      },
      (error: unknown) => {
        writing -= 1;
        for (const entry of batch) entry.failed(error);
        schedule();
      },
    );
  };
  return {
    add: (item) =>
      new Promise<void>((saved, failed) => {
        const weight = limits.weigh?.(item) ?? 0;
        queuedWeight += weight;
        queue.push({ item, weight, at: Date.now(), saved, failed });
        schedule();
      }),
    flush: () => {
      ending = true;
      send();
    },
  };
}
