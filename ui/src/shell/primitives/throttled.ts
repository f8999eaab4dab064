// Notices that come many times a second (a sync's progress, a burst of analyses) reach their
// readers at most once a gap, and always the last one: each run hears of all that changed since.

export interface Throttled {
  (): void;
  /** Drops a run still waiting. */
  cancel(): void;
}

/** `run` at once when its last run is `gapMs` or more ago; otherwise once, at the end of the gap, for every call meanwhile. */
export function throttled(run: () => void, gapMs: number): Throttled {
  let last = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const fire = () => {
    timer = null;
    // The page's own clock: a change of the wall clock neither holds notices back nor hurries them.
    last = performance.now();
    run();
  };
  const call = () => {
    if (timer !== null) return;
    const wait = last + gapMs - performance.now();
    if (wait <= 0) fire();
    else timer = setTimeout(fire, wait);
  };
  return Object.assign(call, {
    cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  });
}
