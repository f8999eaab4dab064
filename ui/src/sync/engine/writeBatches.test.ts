import { afterEach, describe, expect, it, vi } from "vitest";
import { writeBatcher } from "./writeBatches";

afterEach(() => void vi.useRealTimers());

describe("writes in batches", () => {
  it("sends a full batch at once, one write in flight, the rest after a short wait", async () => {
    vi.useFakeTimers();
    const sent: number[][] = [];
    const ends: (() => void)[] = [];
    const batcher = writeBatcher<number>((items) => new Promise<void>((done) => (sent.push(items), ends.push(done))), {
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
