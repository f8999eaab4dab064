import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { lookupStaticTranslation } from "./tagTranslations";
import { TranslationConnectionError, TranslationQueue, type TranslationQueueDeps } from "./translationQueue";

/** An engine over an in-memory backlog (newest first) whose model answers as each test scripts. */
function harness(backlogKeys: string[], options: { batchSize?: number } = {}) {
  const stored = new Map<string, string>();
  const calls: { keys: string[]; language: string; model: string }[] = [];
  const purges: string[] = [];
  let answer: (keys: string[]) => Map<string, string> | Promise<Map<string, string>> = (keys) =>
    new Map(keys.map((key) => [key, `번역 ${key}`]));
  const deps: TranslationQueueDeps = {
    fetchBacklog: async (_language, exclude, limit) => {
      const open = backlogKeys.filter((key) => !stored.has(key) && !exclude.includes(key));
      return { tagKeys: open.slice(0, limit), total: open.length };
    },
    resolveStatic: (key, language) => lookupStaticTranslation(key, language),
    purgeInvalid: async (language) => {
      purges.push(language);
      return 0;
    },
    claimedKeys: () => [],
    canTranslateNow: () => true,
    translateBatch: async (keys, language, model) => {
      calls.push({ keys, language, model });
      const result = await answer(keys);
      for (const [key, text] of result) stored.set(key, text);
      return result;
    },
    onResolved: (map) => {
      for (const [key, text] of map) stored.set(key, text);
    },
  };
  const queue = new TranslationQueue(deps, { batchSize: options.batchSize ?? 16 });
  return {
    queue,
    deps,
    stored,
    calls,
    purges,
    answerWith(next: typeof answer) {
      answer = next;
    },
    state: () => queue.getState(),
  };
}

const keys = (count: number, prefix = "tag") => Array.from({ length: count }, (_, i) => `${prefix} ${i + 1}`);
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the background translation engine", () => {
  it.each([
    ["off", { enabled: false, model: "qwen2.5:3b", language: "ko" }],
    ["without a model", { enabled: true, model: "  ", language: "ko" }],
    ["for English", { enabled: true, model: "qwen2.5:3b", language: "en" }],
    ["before the language is known", { enabled: true, model: "qwen2.5:3b", language: null }],
  ])("stays idle and calls nothing %s", async (_, conditions) => {
    const h = harness(keys(3));
    h.queue.start();
    h.queue.configure(conditions);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(h.state().status).toBe("idle");
    expect(h.calls).toEqual([]);
  });

  it("answers dictionary tags without a model call and translates the rest in batches until completed", async () => {
    const h = harness(["long hair", ...keys(20)]);
    const resolved: [string, string][] = [];
    const onResolved = h.deps.onResolved;
    h.deps.onResolved = (map, kind, language) => {
      if (kind === "static") resolved.push(...map);
      onResolved(map, kind, language);
    };
    h.queue.start();
    h.queue.configure({ enabled: true, model: "qwen2.5:3b", language: "ko" });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(resolved).toEqual([["long hair", "긴 머리"]]);
    expect(h.calls.map((call) => call.keys.length)).toEqual([15, 5]);
    expect(h.calls.flatMap((call) => call.keys)).not.toContain("long hair");
    expect(h.purges).toEqual(["ko"]);
    expect(h.state()).toMatchObject({ status: "completed", completedCount: 20, pendingCount: 0, progressPercent: 100 });
    expect(h.state().lastBatch).toEqual({
      seq: 2,
      sample: keys(5).map((_, i) => ({ tagKey: `tag ${16 + i}`, translated: `번역 tag ${16 + i}` })),
    });
  });

  it("backs off the 6 tags of 16 it was not given (30 s, then 60 s) and gives them up after the third miss", async () => {
    const h = harness(keys(16));
    const missing = new Set(keys(16).slice(10));
    h.answerWith((batch) => new Map(batch.filter((key) => !missing.has(key)).map((key) => [key, `번역 ${key}`])));
    h.queue.start();
    h.queue.configure({ enabled: true, model: "m", language: "ko" });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(h.state()).toMatchObject({ status: "waiting_retry", completedCount: 10, pendingCount: 6, failedCount: 0 });
    expect(h.calls).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(29_000);
    expect(h.calls).toHaveLength(2);
    expect(h.calls[1]!.keys).toEqual([...missing]);
    await vi.advanceTimersByTimeAsync(59_000);
    expect(h.calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(h.calls).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(200_000);
    expect(h.calls).toHaveLength(3);
    expect(h.state()).toMatchObject({ status: "completed", completedCount: 10, pendingCount: 0, failedCount: 6, givenUp: [...missing] });

    h.answerWith((batch) => new Map(batch.map((key) => [key, `번역 ${key}`])));
    h.queue.retryFailed();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(h.state()).toMatchObject({ status: "completed", completedCount: 16, failedCount: 0, givenUp: [] });
  });

  it("puts a failed batch back in front, shows idle and tries again after 60 s", async () => {
    const h = harness(keys(3));
    h.answerWith(() => Promise.reject(new TranslationConnectionError()));
    h.queue.start();
    h.queue.configure({ enabled: true, model: "m", language: "ko" });
    await settle();
    expect(h.state()).toMatchObject({ status: "idle", currentBatch: [] });
    expect(h.queue.isQueued("tag 1")).toBe(true);
    h.answerWith((batch) => new Map(batch.map((key) => [key, "번역"])));
    await vi.advanceTimersByTimeAsync(59_999);
    expect(h.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_001);
    expect(h.calls).toHaveLength(2);
    expect(h.calls[1]!.keys).toEqual(keys(3));
    expect(h.state().status).toBe("completed");
  });

  it("says why a server that answers refuses the batch, and forgets it once a call goes through or the server stops answering", async () => {
    const h = harness(keys(3));
    const refused = Object.assign(new Error("Unauthorized"), { statusCode: 401, responseBody: '{"error":{"message":"Invalid API key"}}' });
    h.answerWith(() => Promise.reject(new TranslationConnectionError(refused)));
    h.queue.start();
    h.queue.configure({ enabled: true, model: "m", language: "ko" });
    await settle();
    expect(h.state()).toMatchObject({ status: "idle", refusal: { reason: "key", model: "m" } });
    h.answerWith(() => Promise.reject(new TranslationConnectionError(new TypeError("Failed to fetch"))));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.state()).toMatchObject({ status: "idle", refusal: null });
    h.answerWith(() => Promise.reject(new TranslationConnectionError(Object.assign(new Error("Payment Required"), { statusCode: 402 }))));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.state().refusal).toEqual({ reason: "credit", model: "m" });
    h.answerWith((batch) => new Map(batch.map((key) => [key, "번역"])));
    await vi.advanceTimersByTimeAsync(61_000);
    expect(h.state()).toMatchObject({ status: "completed", refusal: null });
  });

  it("shows idle and retries every 60 s while the server cannot be reached", async () => {
    const h = harness(keys(2));
    let reachable = false;
    h.deps.canTranslateNow = () => reachable;
    h.queue.start();
    h.queue.configure({ enabled: true, model: "m", language: "ko" });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(h.state().status).toBe("idle");
    expect(h.calls).toEqual([]);
    reachable = true;
    await vi.advanceTimersByTimeAsync(61_000);
    expect(h.state().status).toBe("completed");
  });

  it("pauses at once while waiting for a retry and calls nothing until resumed", async () => {
    const h = harness(keys(1));
    h.answerWith(() => new Map());
    h.queue.start();
    h.queue.configure({ enabled: true, model: "m", language: "ko" });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(h.state().status).toBe("waiting_retry");
    h.queue.pause();
    expect(h.state().status).toBe("paused_by_user");
    await vi.advanceTimersByTimeAsync(600_000);
    expect(h.calls).toHaveLength(1);
    h.answerWith((batch) => new Map(batch.map((key) => [key, "번역"])));
    h.queue.resume();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(h.calls).toHaveLength(2);
    expect(h.state().status).toBe("completed");
  });

  it("finishes and keeps the batch already sent when an analysis starts, then waits for the analyses", async () => {
    const h = harness(keys(20));
    let release!: () => void;
    h.answerWith((batch) => new Promise((resolve) => (release = () => resolve(new Map(batch.map((key) => [key, "번역"]))))));
    h.queue.start();
    h.queue.configure({ enabled: true, model: "m", language: "ko" });
    await settle();
    expect(h.state().currentBatch).toHaveLength(16);
    h.queue.setVisionBusy(true);
    expect(h.state().status).toBe("paused_by_vision");
    release();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.stored.size).toBe(16);
    expect(h.state()).toMatchObject({ status: "paused_by_vision", completedCount: 16 });
    expect(h.calls).toHaveLength(1);
    h.answerWith((batch) => new Map(batch.map((key) => [key, "번역"])));
    h.queue.setVisionBusy(false);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(h.calls).toHaveLength(2);
    expect(h.state().status).toBe("completed");
  });

  it.each([
    ["model", { enabled: true, model: "other", language: "ko" }, ["ko", "ko"]],
    ["language", { enabled: true, model: "m", language: "ja" }, ["ko", "ja"]],
  ])("drops the counters of a batch that returns after a %s change and starts a new generation", async (_, next, purges) => {
    const h = harness(keys(3));
    let release!: () => void;
    const resolved: string[] = [];
    h.deps.onResolved = (map, kind, language) => resolved.push(`${kind}:${language}:${map.size}`);
    h.answerWith((batch) => new Promise((resolve) => (release = () => resolve(new Map(batch.map((key) => [key, "번역"]))))));
    h.queue.start();
    h.queue.configure({ enabled: true, model: "m", language: "ko" });
    await settle();
    h.queue.configure(next);
    expect(h.state()).toMatchObject({ completedCount: 0, pendingCount: 0, lastBatch: null });
    const first = release;
    first();
    await settle();
    expect(resolved).toEqual([]);
    expect(h.state().completedCount).toBe(0);
    expect(h.purges).toEqual(purges);
  });

  it("requeues a reset tag in front even after it was given up", async () => {
    const h = harness(keys(2));
    h.answerWith((batch) => new Map(batch.filter((key) => key !== "tag 2").map((key) => [key, "번역"])));
    h.queue.start();
    h.queue.configure({ enabled: true, model: "m", language: "ko" });
    await vi.advanceTimersByTimeAsync(200_000);
    expect(h.state()).toMatchObject({ status: "completed", failedCount: 1 });
    h.answerWith((batch) => new Map(batch.map((key) => [key, "다시"])));
    h.stored.delete("tag 1");
    expect(h.state().givenUp).toEqual(["tag 2"]);
    h.queue.requeue(["tag 2"], "ko");
    expect(h.state()).toMatchObject({ failedCount: 0, givenUp: [] });
    await settle();
    expect(h.calls.at(-1)!.keys).toEqual(["tag 2", "tag 1"]);
    h.queue.prioritize(["tag 9"], "ja");
    expect(h.queue.isQueued("tag 9")).toBe(false);
  });

  it("reads the backlog again after 60 s when a read fails", async () => {
    const h = harness(keys(1));
    const fetch = h.deps.fetchBacklog;
    h.deps.fetchBacklog = vi.fn().mockRejectedValueOnce(new Error("database error: locked")).mockImplementation(fetch);
    h.queue.start();
    h.queue.configure({ enabled: true, model: "m", language: "ko" });
    await settle();
    expect(h.state().status).toBe("idle");
    await vi.advanceTimersByTimeAsync(61_000);
    expect(h.state().status).toBe("completed");
  });
});
