// Reloads that many events ask for at once (a batch of imports, a queue of analyses finishing)
// share their runs: every caller still waits for a run that began after its call, but a burst
// costs at most the run in progress and one more, not one run each. With a gap, a run asked for
// during a run, or within `gapMs` after one ended, starts `gapMs` after that end: a long burst
// reloads a few times a second instead of back to back, while a lone call still runs at once.

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** `run` at once, or, while a run is going, once more after it, shared by every call meanwhile. */
export function coalesce(run: () => Promise<unknown>, gapMs = 0): () => Promise<void> {
  let current: Promise<void> | null = null;
  let next: Promise<void> | null = null;
  let endedAt = -Infinity;
  const start = (): Promise<void> => {
    const running: Promise<void> = run()
      .then(() => undefined)
      .finally(() => {
        if (current === running) current = null;
        endedAt = performance.now();
      });
    current = running;
    return running;
  };
  const queue = (after: Promise<unknown>): Promise<void> =>
    (next ??= after.then(() => {
      next = null;
      return start();
    }));
  return () => {
    if (current) {
      const settled = current.catch(() => undefined);
      return queue(gapMs > 0 ? settled.then(() => wait(gapMs)) : settled);
    }
    if (next) return next;
    const left = endedAt + gapMs - performance.now();
    return left > 0 ? queue(wait(left)) : start();
  };
}

/** One coalesced run per owner (a query client), made on first use. */
export function coalescedPer<K extends object>(run: (owner: K) => Promise<unknown>, gapMs = 0): (owner: K) => Promise<void> {
  const runs = new WeakMap<K, () => Promise<void>>();
  return (owner) => {
    let shared = runs.get(owner);
    if (!shared) {
      shared = coalesce(() => run(owner), gapMs);
      runs.set(owner, shared);
    }
    return shared();
  };
}
