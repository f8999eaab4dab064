import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { anyAbortSignal, classifyRetryableError, createAbortError, isAbortError, retryAfterHintMs, retryDelayMs } from "./modelCallErrors";
import { RequestScheduler, normalizeRateTier, schedulerProfileFor, type SchedulerProfile } from "./scheduler";

/** A failure shaped like the provider clients' API errors. */
function apiError(statusCode: number, headers: Record<string, string> = {}, responseBody = ""): Error {
  return Object.assign(new Error(`HTTP ${statusCode}`), { statusCode, responseHeaders: headers, responseBody });
}

const NOW = Date.UTC(2026, 0, 1);

describe("reading a failed model call", () => {
  it.each([
    ["status 429", apiError(429), "rate_limited"],
    ["status 429 with a daily quota", apiError(429, {}, '{"quotaId":"GenerateRequestsPerDayPerProject"}'), undefined],
    ["status 503", apiError(503), "unavailable"],
    ["status 529", apiError(529), "unavailable"],
    ["status 500", apiError(500), undefined],
    ["status 401", apiError(401), undefined],
    ["a fetch TypeError", new TypeError("Failed to fetch"), "network"],
    ["Cannot connect to API", new Error("Cannot connect to API: refused"), "network"],
    ["429 in the message", new Error("got 429 from upstream"), "rate_limited"],
    ["4290 is another number", new Error("code 4290"), undefined],
    ["Too Many Requests", new Error("Too Many Requests"), "rate_limited"],
    ["Service Unavailable", new Error("Service Unavailable"), "unavailable"],
    ["an AbortError", createAbortError(), undefined],
    ["a message saying the request was aborted", new TypeError("The request was aborted"), undefined],
    ["a plain value", "nothing", undefined],
  ])("%s", (_name, error, kind) => {
    expect(classifyRetryableError(error)).toBe(kind);
  });

  it.each([
    ["retry-after 5", apiError(429, { "Retry-After": "5" }), 5000],
    ["retry-after-ms 250", apiError(429, { "retry-after-ms": "250" }), 250],
    ["retry-after-ms wins", apiError(429, { "retry-after-ms": "250", "retry-after": "9" }), 250],
    ["a date in the past", apiError(429, { "retry-after": new Date(NOW - 10_000).toUTCString() }), 0],
    ["a date ahead", apiError(429, { "retry-after": new Date(NOW + 7000).toUTCString() }), 7000],
    ["text of neither form", apiError(429, { "retry-after": "soon" }), undefined],
    ["a body's retryDelay", apiError(429, {}, '{"retryDelay": "12.5s"}'), 12_500],
    ["no hint", apiError(429), undefined],
  ])("hint: %s", (_name, error, hint) => {
    expect(retryAfterHintMs(error, NOW)).toBe(hint);
  });

  it("caps every delay at 60 s and jitters the back-off between 0.8 and 1.2", () => {
    expect(retryDelayMs(0, apiError(429, { "retry-after": "120" }), () => 0.5, NOW)).toBe(60_000);
    expect([0, 1, 2].map((k) => retryDelayMs(k, apiError(503), () => 0, NOW))).toEqual([2400, 4800, 9600]);
    expect([0, 1, 2].map((k) => retryDelayMs(k, apiError(503), () => 0.999999, NOW))).toEqual([3600, 7200, 14400]);
  });

  it("joins abort signals: absent dropped, one kept as is, an aborted one fires at once", () => {
    const one = new AbortController();
    expect(anyAbortSignal(undefined, one.signal, null)).toBe(one.signal);
    expect(anyAbortSignal()).toBeUndefined();
    const done = new AbortController();
    done.abort("why");
    const joined = anyAbortSignal(one.signal, done.signal)!;
    expect(joined.aborted).toBe(true);
    expect(joined.reason).toBe("why");
    const later = anyAbortSignal(one.signal, new AbortController().signal)!;
    one.abort("first");
    expect(later.reason).toBe("first");
    expect(isAbortError(createAbortError())).toBe(true);
    expect(createAbortError().message).toBe("The operation was cancelled.");
    expect(isAbortError(null)).toBe(false);
  });

  it("reads the rate tier and the profiles", () => {
    expect(normalizeRateTier("Paid")).toBe("free");
    expect(normalizeRateTier("paid")).toBe("paid");
    expect(normalizeRateTier(null)).toBe("free");
    expect(schedulerProfileFor("gemini", "free")).toEqual({ concurrency: 2, minIntervalMs: 1500, retryNetworkErrors: true });
    expect(schedulerProfileFor("gemini", "paid")).toEqual({ concurrency: 3, minIntervalMs: 0, retryNetworkErrors: true });
    expect(schedulerProfileFor("ollama", "paid")).toEqual({ concurrency: 1, minIntervalMs: 0, retryNetworkErrors: false });
    expect(schedulerProfileFor("custom", "free")).toEqual({ concurrency: 2, minIntervalMs: 0, retryNetworkErrors: false });
  });
});

/** A job the test ends by hand; records when it started (fake time). */
interface Controlled {
  startedAt: number[];
  finish: (value?: unknown) => void;
  fail: (error: unknown) => void;
  job: (signal: AbortSignal) => Promise<unknown>;
  signals: AbortSignal[];
}

function controlled(): Controlled {
  const pending: Array<{ resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  const c: Controlled = {
    startedAt: [],
    signals: [],
    finish: (value) => pending.shift()!.resolve(value),
    fail: (error) => pending.shift()!.reject(error),
    job: (signal) => {
      c.startedAt.push(Date.now() - NOW);
      c.signals.push(signal);
      return new Promise((resolve, reject) => pending.push({ resolve, reject }));
    },
  };
  return c;
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("RequestScheduler", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  const free = schedulerProfileFor("gemini", "free");

  it("starts five free-tier Gemini jobs two at a time, 1500 ms apart", async () => {
    const scheduler = new RequestScheduler(free);
    const jobs = Array.from({ length: 5 }, () => controlled());
    jobs.forEach((job) => void scheduler.run(job.job));
    await settle();
    expect(jobs[0].startedAt).toEqual([0]);
    expect(jobs[1].startedAt).toEqual([]);
    await vi.advanceTimersByTimeAsync(1500);
    expect(jobs[1].startedAt).toEqual([1500]);
    // Both slots taken: the third waits for a job to end, however long.
    await vi.advanceTimersByTimeAsync(5000);
    expect(jobs[2].startedAt).toEqual([]);
    jobs[0].finish();
    await settle();
    expect(jobs[2].startedAt).toEqual([6500]);
    expect(scheduler.inFlight).toBe(2);
    expect(scheduler.queued).toBe(2);
  });

  it.each([
    ["retry-after 5", { "retry-after": "5" }, 5000],
    ["retry-after-ms 250", { "retry-after-ms": "250" }, 250],
    ["a past date", { "retry-after": new Date(NOW - 60_000).toUTCString() }, 0],
    ["120 s", { "retry-after": "120" }, 60_000],
  ])("retries a 429 with %s after its hint", async (_name, headers, delay) => {
    const scheduler = new RequestScheduler(schedulerProfileFor("openai", "free"));
    const job = controlled();
    const notices: unknown[] = [];
    const result = scheduler.run(job.job, { onRetry: (notice) => notices.push(notice) });
    await settle();
    job.fail(apiError(429, headers));
    await settle();
    expect(notices).toEqual([{ retry: 1, delayMs: delay, reason: "rate_limited" }]);
    await vi.advanceTimersByTimeAsync(Math.max(0, delay - 1));
    expect(job.startedAt).toHaveLength(delay === 0 ? 2 : 1);
    await vi.advanceTimersByTimeAsync(1);
    expect(job.startedAt).toEqual([0, delay]);
    job.finish("done");
    await expect(result).resolves.toBe("done");
  });

  it("keeps the spacing for a retry with no wait of its own", async () => {
    const scheduler = new RequestScheduler(free);
    const job = controlled();
    void scheduler.run(job.job);
    await settle();
    job.fail(apiError(429, { "retry-after": "0" }));
    await vi.advanceTimersByTimeAsync(1500);
    expect(job.startedAt).toEqual([0, 1500]);
  });

  it("tries four times on 503, then rejects with the fourth error; maxRetries 0 tries once", async () => {
    const errors = [1, 2, 3, 4].map((n) => Object.assign(apiError(503), { message: `503 number ${n}` }));
    let calls = 0;
    const scheduler = new RequestScheduler(schedulerProfileFor("openai", "free"), { random: () => 0.5 });
    const outcome = scheduler.run(async () => Promise.reject(errors[calls++])).catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(3000 + 6000 + 12000);
    expect(await outcome).toBe(errors[3]);
    expect(calls).toBe(4);

    calls = 0;
    const once = new RequestScheduler(schedulerProfileFor("openai", "free"), { maxRetries: 0 });
    const first = once.run(async () => Promise.reject(errors[calls++])).catch((error: unknown) => error);
    await settle();
    expect(await first).toBe(errors[0]);
    expect(calls).toBe(1);
  });

  it.each([
    ["a daily quota on any profile", "openai", apiError(429, {}, "quota GenerateRequestsPerDay exceeded"), 1],
    ["a network TypeError on openai", "openai", new TypeError("Failed to fetch"), 2],
    ["a network TypeError on ollama", "ollama", new TypeError("Failed to fetch"), 1],
    ["a network TypeError on custom", "custom", new TypeError("Failed to fetch"), 1],
    ["a 401", "openai", apiError(401), 1],
  ])("attempts: %s", async (_name, provider, error, attempts) => {
    let calls = 0;
    const scheduler = new RequestScheduler(schedulerProfileFor(provider, "free"), { random: () => 0 });
    void scheduler
      .run(async () => {
        calls += 1;
        if (calls === 1) throw error;
        return "ok";
      })
      .catch(() => {});
    await vi.advanceTimersByTimeAsync(2400);
    expect(calls).toBe(attempts);
  });

  it("lets no later job overtake a retry waiting at the head, even with free slots", async () => {
    const scheduler = new RequestScheduler(schedulerProfileFor("openai", "free"));
    const first = controlled();
    const later = controlled();
    void scheduler.run(first.job);
    await settle();
    first.fail(apiError(429, { "retry-after": "5" }));
    await settle();
    void scheduler.run(later.job);
    await vi.advanceTimersByTimeAsync(4999);
    expect(later.startedAt).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(first.startedAt).toEqual([0, 5000]);
    expect(later.startedAt).toEqual([5000]);
  });

  it("cancel rejects at once, frees the slot, and drops the cancelled job's later result", async () => {
    const idle = vi.fn();
    const busy = vi.fn();
    const scheduler = new RequestScheduler({ concurrency: 1, minIntervalMs: 0, retryNetworkErrors: false }, { onIdle: idle, onBusy: busy });
    const running = controlled();
    const next = controlled();
    const cancelled = scheduler.run(running.job, { key: "a" });
    const following = scheduler.run(next.job, { key: "b" });
    expect(busy).toHaveBeenCalledTimes(1);
    await settle();
    expect(scheduler.cancel("a")).toBe(true);
    await expect(cancelled).rejects.toMatchObject({ name: "AbortError", message: "The operation was cancelled." });
    expect(running.signals[0].aborted).toBe(true);
    await settle();
    expect(next.startedAt).toEqual([0]);
    running.finish("late");
    next.finish("b done");
    await expect(following).resolves.toBe("b done");
    expect(idle).toHaveBeenCalledTimes(1);
    expect(busy).toHaveBeenCalledTimes(1);

    expect(scheduler.cancel("unknown")).toBe(false);
    expect(idle).toHaveBeenCalledTimes(2);
  });

  it("cancels queued jobs too and counts them; a raised concurrency starts waiting jobs at once", async () => {
    const profile: SchedulerProfile = { concurrency: 1, minIntervalMs: 0, retryNetworkErrors: true };
    const scheduler = new RequestScheduler(profile);
    const jobs = [controlled(), controlled(), controlled()];
    const results = jobs.map((job) => scheduler.run(job.job).catch((error: unknown) => error));
    await settle();
    scheduler.setProfile({ ...profile, concurrency: 2 });
    await settle();
    expect(jobs.map((job) => job.startedAt.length)).toEqual([1, 1, 0]);
    expect(scheduler.cancelAll()).toBe(3);
    for (const result of results) expect(isAbortError(await result)).toBe(true);
    expect(scheduler.inFlight + scheduler.queued).toBe(0);
  });

  it("handles a job that throws synchronously as a failed promise", async () => {
    const scheduler = new RequestScheduler(schedulerProfileFor("custom", "free"));
    const boom = new Error("bad request");
    await expect(
      scheduler.run(() => {
        throw boom;
      }),
    ).rejects.toBe(boom);
  });
});
