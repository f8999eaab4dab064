import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { classifyConnectionError } from "../../shell";
import {
  MAX_SUGGESTED_MODELS,
  attemptedModelsOf,
  isModelDead,
  isModelTimeoutError,
  modelRestsUntil,
  resetModelChainState,
  runModelFallbackChain,
} from "./fallbackChain";
import { createAbortError, isAbortError } from "./modelCallErrors";

const NOW = Date.UTC(2026, 0, 1);
const HOUR = 60 * 60 * 1000;

function apiError(statusCode: number, message = `HTTP ${statusCode}`, extra: Record<string, unknown> = {}): Error {
  return Object.assign(new Error(message), { statusCode, responseHeaders: {}, responseBody: "", ...extra });
}

/** An attempt that answers per model from a script: a value, an error, or a wait then an error. */
function scripted(script: Record<string, unknown | Error | { after: number; error: unknown } | "hang">) {
  const calls: string[] = [];
  const attempt = (id: string, signal: AbortSignal): Promise<string> => {
    calls.push(id);
    const answer = script[id];
    if (answer === "hang")
      return new Promise((_, reject) => signal.addEventListener("abort", () => reject(signal.reason as Error), { once: true }));
    if (answer instanceof Error) return Promise.reject(answer);
    if (typeof answer === "object" && answer !== null && "after" in answer) {
      const { after, error } = answer as { after: number; error: unknown };
      return new Promise((_, reject) => setTimeout(() => reject(error), after));
    }
    return Promise.resolve(answer === undefined ? `answer from ${id}` : String(answer));
  };
  return { calls, attempt };
}

const chain = ["A", "B", "C"];
const run = (attempt: (id: string, signal: AbortSignal) => Promise<string>, ids = chain, cancelSignal?: AbortSignal) =>
  runModelFallbackChain(ids, attempt, { label: "Gemini", cancelSignal });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  resetModelChainState();
});
afterEach(() => vi.useRealTimers());

describe("runModelFallbackChain", () => {
  it("rests A after a 503 and lets B answer; the next analysis within 5 minutes starts with B", async () => {
    const first = scripted({ A: apiError(503) });
    expect(await run(first.attempt)).toBe("answer from B");
    expect(first.calls).toEqual(["A", "B"]);
    expect(modelRestsUntil("A")).toBe(NOW + 5 * 60 * 1000);
    vi.setSystemTime(NOW + 4 * 60 * 1000);
    const second = scripted({});
    await run(second.attempt);
    expect(second.calls).toEqual(["B"]);
  });

  it("marks all models busy when every one answers 503, and tries the whole chain again next time", async () => {
    const busy = scripted({ A: apiError(503), B: apiError(529), C: apiError(503) });
    const error = await run(busy.attempt).catch((e: unknown) => e);
    expect(classifyConnectionError(error)?.kind).toBe("allModelsBusy");
    expect(attemptedModelsOf(error)).toEqual(["A", "B", "C"]);
    const again = scripted({});
    await run(again.attempt);
    expect(again.calls).toEqual(["A"]);
  });

  it.each([
    ["a 3600 s hint rests one hour", { "retry-after": "3600" }, HOUR],
    ["a three-day hint rests 24 hours", { "retry-after": String(3 * 24 * 3600) }, 24 * HOUR],
    ["no hint rests 24 hours", {}, 24 * HOUR],
  ])("a spent daily quota: %s", async (_name, headers, rest) => {
    const quota = scripted({ A: apiError(429, "quota exceeded: GenerateRequestsPerDay", { responseHeaders: headers }) });
    expect(await run(quota.attempt)).toBe("answer from B");
    expect(modelRestsUntil("A")).toBe(NOW + rest);
  });

  it("rests another model a daily quota names and counts it as tried", async () => {
    const quota = scripted({ A: apiError(429, "Quota exceeded PerDay, limit: 250, model: gemini-3.6-flash") });
    expect(await run(quota.attempt, ["A", "gemini-3.6-flash", "C"])).toBe("answer from C");
    expect(quota.calls).toEqual(["A", "C"]);
    expect(modelRestsUntil("gemini-3.6-flash")).toBe(NOW + 24 * HOUR);
  });

  it("marks a model with no quota at all (limit: 0) dead", async () => {
    const none = scripted({ A: apiError(429, "Quota exceeded, limit: 0, PerDay") });
    await run(none.attempt);
    expect(isModelDead("A")).toBe(true);
  });

  it("fails with a timeout, not a cancellation, when every model times out, after the given limit", async () => {
    const slow = scripted({ A: "hang", B: "hang" });
    const result = runModelFallbackChain(["A", "B"], slow.attempt, { label: "Gemini", timeoutMs: 2000 }).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(4000);
    const error = await result;
    expect(isAbortError(error)).toBe(false);
    expect(isModelTimeoutError(error)).toBe(true);
    expect((error as Error).message).toBe("The model took too long to answer.");
    expect(classifyConnectionError(error)).toBeNull();
    expect(attemptedModelsOf(error)).toEqual(["A", "B"]);
  });

  it("hands a 429 without PerDay back to the scheduler at once", async () => {
    const limited = scripted({ A: apiError(429, "Too Many Requests") });
    const error = await run(limited.attempt).catch((e: unknown) => e);
    expect((error as { statusCode: number }).statusCode).toBe(429);
    expect(limited.calls).toEqual(["A"]);
    expect(attemptedModelsOf(error)).toEqual(["A"]);
  });

  it("marks a model that times out dead and tries the next", async () => {
    const slow = scripted({ A: "hang" });
    const result = run(slow.attempt);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(await result).toBe("answer from B");
    expect(isModelDead("A")).toBe(true);
  });

  it("ends the chain on a wrong key or an account without credit, marking no model", async () => {
    const denied = scripted({ A: apiError(401), B: apiError(401), C: apiError(401) });
    const error = await run(denied.attempt).catch((e: unknown) => e);
    expect(denied.calls).toEqual(["A"]);
    expect(classifyConnectionError(error)?.kind).toBe("auth");
    const broke = scripted({ A: apiError(429, "You exceeded your current quota", { responseBody: '{"code":"insufficient_quota"}' }) });
    const spent = await run(broke.attempt).catch((e: unknown) => e);
    expect(broke.calls).toEqual(["A"]);
    expect(classifyConnectionError(spent)?.kind).toBe("billing");
    expect(chain.some(isModelDead)).toBe(false);
    expect(chain.some((id) => modelRestsUntil(id) !== undefined)).toBe(false);
  });

  it("puts a suggested model first, except one already tried or of the retired series", async () => {
    const moved = scripted({ A: apiError(404, "models/A is not found. Please use models/gemini-3.9-flash instead") });
    expect(await run(moved.attempt)).toBe("answer from gemini-3.9-flash");
    expect(moved.calls).toEqual(["A", "gemini-3.9-flash"]);
    expect(isModelDead("A")).toBe(true);

    resetModelChainState();
    const retired = scripted({ A: apiError(404, "gone, use models/gemini-2.5-flash"), B: apiError(404, "gone, use models/A") });
    expect(await run(retired.attempt)).toBe("answer from C");
    expect(retired.calls).toEqual(["A", "B", "C"]);
  });

  it(`follows at most ${MAX_SUGGESTED_MODELS} suggestions in one chain`, async () => {
    const script = Object.fromEntries(["A", "s1", "s2", "s3"].map((id, i) => [id, apiError(404, `not found, use models/s${i + 1}`)]));
    const hops = scripted(script);
    await run(hops.attempt, ["A"]).catch(() => {});
    expect(hops.calls).toEqual(["A", "s1", "s2", "s3"]);
  });

  it("moves on after a network failure that took 60 s, and fails the job on one after 2 s", async () => {
    const slow = scripted({ A: { after: 60_000, error: new TypeError("Failed to fetch") } });
    const result = run(slow.attempt);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await result).toBe("answer from B");
    expect(modelRestsUntil("A")).toBe(NOW + 60_000 + 5 * 60 * 1000);

    resetModelChainState();
    const quick = scripted({ A: { after: 2000, error: new TypeError("Failed to fetch") } });
    const failing = run(quick.attempt).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(2000);
    expect(await failing).toBeInstanceOf(TypeError);
    expect(quick.calls).toEqual(["A"]);
  });

  it("ends on cancellation, before an attempt and during one", async () => {
    const cancel = new AbortController();
    cancel.abort();
    const untouched = scripted({});
    expect(isAbortError(await run(untouched.attempt, chain, cancel.signal).catch((e: unknown) => e))).toBe(true);
    expect(untouched.calls).toEqual([]);

    const during = new AbortController();
    const hanging = scripted({ A: "hang" });
    const result = runModelFallbackChain(chain, (id, signal) => hanging.attempt(id, AbortSignal.any([signal, during.signal])), {
      label: "Gemini",
      cancelSignal: during.signal,
    }).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(10);
    during.abort(createAbortError());
    expect(isAbortError(await result)).toBe(true);
    expect(hanging.calls).toEqual(["A"]);
    expect(isModelDead("A")).toBe(false);
  });

  it("tries every model again when all are dead or resting, and names the provider and Settings for an empty chain", async () => {
    const all = scripted({ A: apiError(404), B: apiError(404), C: apiError(404) });
    await run(all.attempt).catch(() => {});
    const again = scripted({});
    await run(again.attempt);
    expect(again.calls).toEqual(["A"]);
    await expect(run(again.attempt, [])).rejects.toThrow(/Gemini.*Settings/);
  });
});
