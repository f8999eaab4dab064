// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { coalesce } from "./coalesce";

function deferred() {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

describe("coalesce", () => {
  it("runs a burst as the run in progress and one more, each caller waiting for a run begun after its call", async () => {
    const runs: ReturnType<typeof deferred>[] = [];
    const reload = coalesce(() => {
      runs.push(deferred());
      return runs.at(-1)!.promise;
    });
    const done: string[] = [];
    const first = reload().then(() => done.push("first"));
    const later = [reload(), reload(), reload()].map((call, i) => call.then(() => done.push(`later ${i}`)));
    expect(runs).toHaveLength(1);
    // The first run began before the later calls: it does not answer them.
    runs[0].resolve();
    await first;
    await Promise.resolve();
    expect(done).toEqual(["first"]);
    expect(runs).toHaveLength(2);
    runs[1].resolve();
    await Promise.all(later);
    expect(done).toEqual(["first", "later 0", "later 1", "later 2"]);
    // Idle again: the next call runs at once.
    void reload();
    expect(runs).toHaveLength(3);
  });

  it("goes on after a failed run, which only its own callers see", async () => {
    const runs: ReturnType<typeof deferred>[] = [];
    const reload = coalesce(() => {
      runs.push(deferred());
      return runs.at(-1)!.promise;
    });
    const failing = reload();
    const next = reload();
    runs[0].reject(new Error("offline"));
    await expect(failing).rejects.toThrow("offline");
    await Promise.resolve();
    runs[1].resolve();
    await expect(next).resolves.toBeUndefined();
  });
});

describe("coalesce with a gap", () => {
  it("runs a lone call at once and a burst's next run only once the gap after a run has passed", async () => {
    vi.useFakeTimers();
    try {
      const runs: ReturnType<typeof deferred>[] = [];
      const reload = coalesce(() => {
        runs.push(deferred());
        return runs.at(-1)!.promise;
      }, 400);
      const first = reload();
      const during = reload();
      expect(runs).toHaveLength(1);
      runs[0].resolve();
      await first;
      // The call made during the run waits out the gap, and calls in the gap share that run.
      await vi.advanceTimersByTimeAsync(399);
      const inGap = reload();
      expect(runs).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(runs).toHaveLength(2);
      expect(reload()).not.toBe(inGap);
      runs[1].resolve();
      await Promise.all([during, inGap]);
      // A call in the gap after a run, with none waiting: the rest of the gap, then a run.
      await vi.advanceTimersByTimeAsync(100);
      expect(runs).toHaveLength(2);
      await vi.advanceTimersByTimeAsync(300);
      expect(runs).toHaveLength(3);
      runs[2].resolve();
      // Long idle: at once again.
      await vi.advanceTimersByTimeAsync(1000);
      void reload();
      expect(runs).toHaveLength(4);
    } finally {
      vi.useRealTimers();
    }
  });
});
