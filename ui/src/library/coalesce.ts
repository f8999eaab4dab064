// Reloads that many events ask for at once (a batch of imports, a queue of analyses finishing)
// share their runs: every caller still waits for a run that began after its call, but a burst
// costs at most the run in progress and one more, not one run each.

/** `run` at once, or, while a run is going, once more after it, shared by every call meanwhile. */
export function coalesce(run: () => Promise<unknown>): () => Promise<void> {
  let current: Promise<void> | null = null;
  let next: Promise<void> | null = null;
  const start = (): Promise<void> => {
    const running: Promise<void> = run()
      .then(() => undefined)
      .finally(() => {
        if (current === running) current = null;
      });
    current = running;
    return running;
  };
  return () => {
    if (!current) return start();
    next ??= current
      .catch(() => undefined)
      .then(() => {
        next = null;
        return start();
      });
    return next;
  };
}

/** One coalesced run per owner (a query client), made on first use. */
export function coalescedPer<K extends object>(run: (owner: K) => Promise<unknown>): (owner: K) => Promise<void> {
  const runs = new WeakMap<K, () => Promise<void>>();
  return (owner) => {
    let shared = runs.get(owner);
    if (!shared) {
      shared = coalesce(() => run(owner));
      runs.set(owner, shared);
    }
    return shared();
  };
}
