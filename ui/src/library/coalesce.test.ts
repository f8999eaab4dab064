import { describe, expect, it } from "vitest";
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
