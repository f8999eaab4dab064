// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { throttled } from "./throttled";

describe("throttled", () => {
  afterEach(() => vi.useRealTimers());

  it("runs a lone call at once and a burst once more at the end of the gap, never more often", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    let runs = 0;
    const notice = throttled(() => (runs += 1), 100);
    notice();
    expect(runs).toBe(1);
    for (let i = 0; i < 10; i += 1) {
      vi.advanceTimersByTime(5);
      notice();
    }
    expect(runs).toBe(1);
    vi.advanceTimersByTime(49);
    expect(runs).toBe(1);
    vi.advanceTimersByTime(1);
    expect(runs).toBe(2);
    // Past the gap, a call runs at once again.
    vi.advanceTimersByTime(100);
    notice();
    expect(runs).toBe(3);
    // A cancelled wait runs nothing.
    notice();
    notice.cancel();
    vi.advanceTimersByTime(200);
    expect(runs).toBe(3);
  });
});
