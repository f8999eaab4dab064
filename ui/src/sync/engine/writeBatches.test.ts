// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { writeBatcher, type BatchLimits } from "./writeBatches";

/** A batcher whose writes end when the test says: what each write was sent, and how to end it. */
function heldWrites<T>(limits: BatchLimits<T>) {
  const sent: T[][] = [];
  const ends: (() => void)[] = [];
  const batcher = writeBatcher<T>((items) => new Promise<void>((done) => (sent.push(items), ends.push(done))), limits);
  return { sent, ends, batcher };
}

afterEach(() => void vi.useRealTimers());

describe("writes in batches", () => {
  it("sends a full batch at once, one write in flight, the rest after a short wait", async () => {
    vi.useFakeTimers();
    const { sent, ends, batcher } = heldWrites<number>({
      max: 3,
      waitMs: 50,
    });
    const saved: number[] = [];
    const adds = [1, 2, 3, 4, 5, 6, 7].map((n) => batcher.add(n).then(() => void saved.push(n)));
    // Full at 3: sent at once; 4–6 fill the next but wait for the first write.
    expect(sent).toEqual([[1, 2, 3]]);
    ends[0]!();
    await vi.advanceTimersByTimeAsync(0);
    expect(saved).toEqual([1, 2, 3]);
    expect(sent).toEqual([
      [1, 2, 3],
      [4, 5, 6],
    ]);
    ends[1]!();
    await vi.advanceTimersByTimeAsync(49);
    expect(sent).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent[2]).toEqual([7]);
    ends[2]!();
    await Promise.all(adds);
    expect(saved).toEqual([1, 2, 3, 4, 5, 6, 7]);
  });

  it("sends what has already waited its time as soon as a write is free, not a whole wait later", async () => {
    vi.useFakeTimers();
    const { sent, ends, batcher } = heldWrites<string>({ max: 10, waitMs: 50 });
    const adds = [batcher.add("a")];
    await vi.advanceTimersByTimeAsync(60);
    adds.push(batcher.add("b"));
    // "b" waits its 50 ms behind the write of "a", which ends later still.
    await vi.advanceTimersByTimeAsync(60);
    expect(sent).toEqual([["a"]]);
    ends[0]!();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([["a"], ["b"]]);
    ends[1]!();
    await Promise.all(adds);
  });

  it("a failed write rejects its own items only; flush sends what waits at once", async () => {
    let calls = 0;
    const batcher = writeBatcher<string>(
      async (items) => {
        calls += 1;
        if (items.includes("bad")) throw new Error("refused");
      },
      { max: 2, waitMs: 60_000 },
    );
    const first = [batcher.add("ok"), batcher.add("bad")].map((p) =>
      p.then(
        () => "saved",
        (error: Error) => error.message,
      ),
    );
    const late = batcher.add("later");
    batcher.flush();
    expect(await Promise.all(first)).toEqual(["refused", "refused"]);
    await expect(late).resolves.toBeUndefined();
    expect(calls).toBe(2);
  });

  it("keeps a batch within its weight, an item heavier than the limit going alone", async () => {
    const { sent, ends, batcher } = heldWrites<number>({
      max: 10,
      waitMs: 60_000,
      maxWeight: 10,
      weigh: (n) => n,
    });
    const adds = [4, 5, 2, 30, 3, 3].map((n) => batcher.add(n));
    // 4 + 5 + 2 reaches the limit: sent at once, without the 2 that would go over.
    expect(sent).toEqual([[4, 5]]);
    for (const count of [2, 3]) {
      ends.at(-1)!();
      await vi.waitFor(() => expect(sent).toHaveLength(count));
    }
    ends.at(-1)!();
    await Promise.all(adds.slice(0, 4));
    // What is left is under the limit and waits for its time, or for the end.
    expect(sent).toEqual([[4, 5], [2], [30]]);
    batcher.flush();
    expect(sent.at(-1)).toEqual([3, 3]);
    ends.at(-1)!();
    await Promise.all(adds);
  });

  it("keeps as many writes in flight as allowed, the next waiting for one of them", async () => {
    const { sent, ends, batcher } = heldWrites<string>({
      max: 1,
      waitMs: 60_000,
      inFlight: 2,
    });
    const adds = ["a", "b", "c"].map((item) => batcher.add(item));
    expect(sent).toEqual([["a"], ["b"]]);
    ends[1]!();
    await adds[1];
    expect(sent).toEqual([["a"], ["b"], ["c"]]);
    ends[0]!();
    ends[2]!();
    await Promise.all(adds);
  });

  it("a write that throws before it returns rejects its batch, and the next batch still goes", async () => {
    const sent: string[][] = [];
    const batcher = writeBatcher<string>(
      (items) => {
        sent.push(items);
        if (items.includes("bad")) throw new Error("refused at once");
        return Promise.resolve();
      },
      { max: 1, waitMs: 60_000 },
    );
    await expect(batcher.add("bad")).rejects.toThrow("refused at once");
    await expect(batcher.add("ok")).resolves.toBeUndefined();
    expect(sent).toEqual([["bad"], ["ok"]]);
  });
});
