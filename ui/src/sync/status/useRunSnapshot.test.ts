// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RunRegistry } from "../run/runRegistry";
import { throttledSubscribe } from "./useRunSnapshot";

describe("the run snapshot's readers", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("hear of a run's thousand progress steps at most ten times a second, the last one included", () => {
    const registry = new RunRegistry();
    const seen: unknown[] = [];
    const stop = throttledSubscribe((listener) => registry.subscribe(listener))(() => seen.push(registry.getSnapshot("g").progress));
    registry.begin("g");
    for (let done = 1; done <= 1000; done += 1) {
      registry.setProgress("g", { doneFiles: done });
      vi.advanceTimersByTime(1);
    }
    vi.advanceTimersByTime(100);
    expect(seen.length).toBeLessThanOrEqual(12);
    expect(seen.at(-1)).toEqual({ doneFiles: 1000 });
    stop();
    registry.end("g");
    vi.advanceTimersByTime(100);
    expect(seen.length).toBeLessThanOrEqual(12);
  });
});
