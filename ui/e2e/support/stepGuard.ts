// Every wait in the browser tests is for the event that proves its state. This bound only turns a
// hang into a failure that names the step that hung: it lies far beyond what any step needs on a
// loaded 2-core machine, where a whole file's tests run for minutes, and within the test's own
// guard (vitest.e2e.config.ts). It replaces playwright's 30 s and expect.poll's 1 s.
export const STEP_GUARD_MS = 300_000;

/** For a loop that retries: a check that says whether the step guard, counted from now, is spent. */
export function stepGuardClock(): () => boolean {
  const startedAt = Date.now();
  return () => Date.now() - startedAt > STEP_GUARD_MS;
}
