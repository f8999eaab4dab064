// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { InvokeArgs } from "../../ipc/transport";
import { callsOf, installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { CIRCUIT_OPEN_MS, EMPTY_TRANSLATION_MESSAGE, FLUSH_DELAY_MS, TagTranslationBook, TAG_COOLDOWN_MS } from "./tagTranslationBook";
import type { TranslationHandle } from "./batchCall";
import { resolveCustomTranslationServer } from "./translationCall";

type Row = { tagEn: string; language: string; translatedText: string; source: string };

/** A back end with a translation table that keeps manual and cloud rows against weaker sources. */
function translationBackEnd(backEnd: FakeBackEnd, backlog: string[] = []) {
  const rows = new Map<string, Row>();
  const rank = (source: string) => (source === "manual" ? 3 : source === "cloud" ? 2 : 1);
  const id = (key: string, language: string) => `${language}\u0000${key}`;
  backEnd.settings.set("enable_local_translation", "true");
  backEnd.answers.set("get_cached_tag_translations", (args: InvokeArgs) =>
    (args.tags as string[]).flatMap((tag) => {
      const row = rows.get(id(tag, args.language as string));
      return row ? [{ ...row, createdAt: "" }] : [];
    }),
  );
  backEnd.answers.set("save_tag_translations", (args: InvokeArgs) =>
    (args.translations as Row[]).map((row) => {
      const current = rows.get(id(row.tagEn, row.language));
      if (!current || rank(row.source) >= rank(current.source) || current.source === row.source) rows.set(id(row.tagEn, row.language), row);
      return { ...rows.get(id(row.tagEn, row.language))!, createdAt: "" };
    }),
  );
  backEnd.answers.set("get_untranslated_tag_backlog", (args: InvokeArgs) => {
    const open = backlog.filter((key) => !rows.has(id(key, args.language as string)) && !(args.exclude as string[]).includes(key));
    return { tagKeys: open.slice(0, args.limit as number), total: open.length };
  });
  backEnd.answers.set("purge_invalid_tag_translations", () => 0);
  backEnd.answers.set("delete_tag_translation", (args: InvokeArgs) => {
    rows.delete(id(args.tagEn as string, args.language as string));
    return null;
  });
  backEnd.answers.set("record_token_usage", () => ({}));
  return rows;
}

function handleAnswering(answer: (prompt: string) => string | Promise<string>): TranslationHandle & { prompts: string[] } {
  const prompts: string[] = [];
  return {
    kind: "ollama",
    prompts,
    async generate(prompt, signal) {
      prompts.push(prompt);
      const text = await Promise.race([
        answer(prompt),
        new Promise<never>((_, reject) => signal.addEventListener("abort", () => reject(signal.reason))),
      ]);
      return { text, inputTokens: 10, outputTokens: 5, totalTokens: 15 };
    },
  };
}

/** Tags of a prompt, in order. */
const promptTags = (prompt: string) => [...prompt.matchAll(/^\d+\. (.+)$/gm)].map((match) => match[1]!);
const koreanFor = (prompt: string) => JSON.stringify(Object.fromEntries(promptTags(prompt).map((tag) => [tag, `한국어 ${tag.length}`])));

let backEnd: FakeBackEnd;
beforeEach(() => {
  vi.useFakeTimers();
  backEnd = installFakeBackEnd();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function book(handle: TranslationHandle, options: { reachable?: () => boolean; callTimeoutMs?: number } = {}) {
  const usage: unknown[] = [];
  const made = new TagTranslationBook({
    readEnabled: async () => backEnd.settings.get("enable_local_translation") ?? null,
    isServerReachable: async () => options.reachable?.() ?? true,
    resolveModel: async () => handle,
    logUsage: (log) => usage.push(log),
    callTimeoutMs: options.callTimeoutMs,
  });
  made.setLanguage("ko");
  return { book: made, usage };
}

describe("the translation provider's book", () => {
  it("shows cached and dictionary texts at once and hands the rest to the engine after the flush", async () => {
    const rows = translationBackEnd(backEnd);
    rows.set("ko\u0000red dress", { tagEn: "red dress", language: "ko", translatedText: "빨간 드레스", source: "cloud" });
    const handle = handleAnswering(koreanFor);
    const { book: b, usage } = book(handle);
    await b.reconcile(["  Long Hair ", "red dress", "blue sky"]);
    expect(Object.fromEntries(b.getTranslations())).toEqual({ "long hair": "긴 머리", "red dress": "빨간 드레스" });
    expect(new Set(b.heldKeys())).toEqual(new Set(["blue sky"]));
    b.queue.start();
    b.queue.configure({ enabled: true, model: "qwen2.5:3b", language: "ko" });
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS + 1_000);
    expect(handle.prompts.map(promptTags)).toEqual([["blue sky"]]);
    expect(b.getTranslations().get("blue sky")).toBe("한국어 8");
    expect(rows.get("ko\u0000blue sky")?.source).toBe("local_llm");
    expect(usage).toEqual([
      expect.objectContaining({ provider: "ollama", modelName: "qwen2.5:3b", feature: "translate", sourceImageId: null, totalTokens: 15 }),
    ]);
    expect(b.heldKeys()).toEqual([]);
  });

  it("keeps a model's translation past a tag's bound out of the map and the store, as untranslated", async () => {
    const rows = translationBackEnd(backEnd, ["smile", "bow"]);
    const handle = handleAnswering(() => JSON.stringify({ smile: "미소", bow: "리".repeat(201) }));
    const { book: b } = book(handle);
    b.queue.start();
    b.queue.configure({ enabled: true, model: "m", language: "ko" });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(callsOf(backEnd, "save_tag_translations")).toEqual([
      { translations: [{ tagEn: "smile", language: "ko", translatedText: "미소", source: "local_llm" }] },
    ]);
    expect(rows.has("ko\u0000bow")).toBe(false);
    expect(b.getTranslations().has("bow")).toBe(false);
    expect(b.queue.getState()).toMatchObject({ completedCount: 1, pendingCount: 1 });
  });

  it("shows what the store kept when an edit beat the model to a tag", async () => {
    const rows = translationBackEnd(backEnd, ["smile"]);
    const handle = handleAnswering(async (prompt) => {
      rows.set("ko\u0000smile", { tagEn: "smile", language: "ko", translatedText: "내 미소", source: "manual" });
      return koreanFor(prompt);
    });
    const { book: b } = book(handle);
    b.queue.start();
    b.queue.configure({ enabled: true, model: "m", language: "ko" });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(b.getTranslations().get("smile")).toBe("내 미소");
  });

  it("opens the circuit after three failed calls in a row and keeps it open after a fourth", async () => {
    translationBackEnd(backEnd, ["a", "b"]);
    const handle = handleAnswering(() => Promise.reject(new Error("connection refused")));
    const { book: b } = book(handle);
    b.queue.start();
    b.queue.configure({ enabled: true, model: "m", language: "ko" });
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(b.circuit.isOpen(Date.now())).toBe(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(handle.prompts).toHaveLength(3);
    const openedAt = Date.now();
    expect(b.circuit.circuitOpenUntil).toBe(openedAt + CIRCUIT_OPEN_MS);
    expect(b.queue.getState().status).toBe("idle");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(handle.prompts).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(handle.prompts).toHaveLength(4);
    expect(b.circuit.circuitOpenUntil).toBe(Date.now() + CIRCUIT_OPEN_MS);
    expect(b.circuit.consecutiveEmptyBatches).toBe(4);
  });

  it("gives up a call that never answers after the time limit and takes the failed-call path", async () => {
    translationBackEnd(backEnd, ["a"]);
    const handle = handleAnswering(() => new Promise<string>(() => {}));
    const { book: b, usage } = book(handle, { callTimeoutMs: 180_000 });
    b.queue.start();
    b.queue.configure({ enabled: true, model: "m", language: "ko" });
    await vi.advanceTimersByTimeAsync(179_000);
    expect(b.queue.getState().status).toBe("running");
    await vi.advanceTimersByTimeAsync(1_000);
    expect(b.queue.getState()).toMatchObject({ status: "idle", currentBatch: [] });
    expect(b.circuit.consecutiveEmptyBatches).toBe(1);
    expect(usage).toEqual([]);
  });

  it("counts a failed save as a failed attempt: backs the keys off, gives them up after the third, and shows why", async () => {
    const rows = translationBackEnd(backEnd, ["a", "b", "c"]);
    backEnd.answers.set("save_tag_translations", () => {
      throw "database error: database or disk is full";
    });
    const handle = handleAnswering(koreanFor);
    const { book: b, usage } = book(handle);
    b.queue.start();
    b.queue.configure({ enabled: true, model: "m", language: "ko" });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(handle.prompts).toHaveLength(1);
    expect(b.queue.getState()).toMatchObject({
      status: "waiting_retry",
      completedCount: 0,
      failedCount: 0,
      lastError: "database error: database or disk is full",
    });
    expect(b.circuit.consecutiveEmptyBatches).toBe(0);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(handle.prompts).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(handle.prompts).toHaveLength(3);
    expect(b.queue.getState()).toMatchObject({ status: "completed", failedCount: 3, completedCount: 0 });
    // Given up: an hour more asks the model nothing.
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(handle.prompts).toHaveLength(3);
    expect(usage).toHaveLength(3);
    expect(rows.size).toBe(0);

    // Once saving works again, Retry translates them and the failure note goes.
    backEnd.answers.delete("save_tag_translations");
    translationBackEnd(backEnd, ["a", "b", "c"]);
    b.queue.retryFailed();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(b.queue.getState()).toMatchObject({ status: "completed", failedCount: 0, completedCount: 3, lastError: null });
  });

  it("releases the keys a flush holds back for their cool-down, so later backlog reads see them", async () => {
    translationBackEnd(backEnd);
    const { book: b } = book(handleAnswering(koreanFor));
    b.circuit.tagCooldownUntil.set("blue sky", Date.now() + TAG_COOLDOWN_MS);
    await b.reconcile(["blue sky", "green hat"]);
    b.queue.configure({ enabled: true, model: "m", language: "ko" });
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(b.queue.isQueued("green hat")).toBe(true);
    expect(new Set(b.heldKeys())).toEqual(new Set(["green hat"]));
  });

  it("does not hand the engine a key a batch translated between the reconcile and the flush", async () => {
    translationBackEnd(backEnd, ["blue sky"]);
    const readBacklog = backEnd.answers.get("get_untranslated_tag_backlog")!;
    let releaseBacklog!: () => void;
    backEnd.answers.set("get_untranslated_tag_backlog", (args) => {
      const answer = readBacklog(args);
      return new Promise((resolve) => (releaseBacklog = () => resolve(answer)));
    });
    const handle = handleAnswering(koreanFor);
    const { book: b } = book(handle);
    b.queue.start();
    b.queue.configure({ enabled: true, model: "m", language: "ko" });
    await vi.advanceTimersByTimeAsync(0);
    await b.reconcile(["blue sky"]);
    backEnd.answers.set("get_untranslated_tag_backlog", readBacklog);
    releaseBacklog();
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS + 2_000);
    expect(handle.prompts).toHaveLength(1);
    expect(b.heldKeys()).toEqual([]);
  });

  it.each([
    ["off", "false"],
    ["never set", null],
  ])("releases every key when background translation is %s", async (_, stored) => {
    translationBackEnd(backEnd);
    if (stored === null) backEnd.settings.delete("enable_local_translation");
    else backEnd.settings.set("enable_local_translation", stored);
    const { book: b } = book(handleAnswering(koreanFor));
    await b.reconcile(["blue sky"]);
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(b.heldKeys()).toEqual([]);
  });

  it.each([
    ["before the language is known", [] as string[]],
    ["while the language is English", ["en"]],
  ])("looks up every tag asked about %s once a language is set", async (_, earlier) => {
    translationBackEnd(backEnd);
    const b = new TagTranslationBook({
      readEnabled: async () => null,
      isServerReachable: async () => false,
      resolveModel: async () => handleAnswering(koreanFor),
      logUsage: () => {},
    });
    for (const language of earlier) b.setLanguage(language);
    await b.reconcile(["Long Hair", "blue sky"]);
    expect(b.getTranslations().size).toBe(0);
    b.setLanguage("ko");
    await vi.waitFor(() => expect(Object.fromEntries(b.getTranslations())).toEqual({ "long hair": "긴 머리" }));
    expect(callsOf(backEnd, "get_cached_tag_translations")).toEqual([{ tags: ["long hair", "blue sky"], language: "ko" }]);
  });

  it("translates nothing for English", async () => {
    translationBackEnd(backEnd);
    const { book: b } = book(handleAnswering(koreanFor));
    b.setLanguage("en");
    await b.reconcile(["long hair"]);
    expect(b.getTranslations().size).toBe(0);
    expect(callsOf(backEnd, "get_cached_tag_translations")).toEqual([]);
  });

  it("empties the map on a change of language and looks its keys up again in the new one", async () => {
    const rows = translationBackEnd(backEnd);
    rows.set("ko\u0000smile", { tagEn: "smile", language: "ko", translatedText: "미소", source: "cloud" });
    rows.set("ja\u0000smile", { tagEn: "smile", language: "ja", translatedText: "笑顔", source: "cloud" });
    const { book: b } = book(handleAnswering(koreanFor));
    await b.reconcile(["long hair", "smile"]);
    b.setLanguage("ja");
    await vi.advanceTimersByTimeAsync(0);
    expect(Object.fromEntries(b.getTranslations())).toEqual({ smile: "笑顔" });
  });

  it("follows the store after a sync: a pulled edit replaces, a deleted row leaves unless the dictionary answers", async () => {
    const rows = translationBackEnd(backEnd);
    rows.set("ko\u0000smile", { tagEn: "smile", language: "ko", translatedText: "미소", source: "local_llm" });
    rows.set("ko\u0000hat", { tagEn: "hat", language: "ko", translatedText: "모자", source: "local_llm" });
    rows.set("ko\u0000long hair", { tagEn: "long hair", language: "ko", translatedText: "긴 생머리", source: "cloud" });
    const { book: b } = book(handleAnswering(koreanFor));
    await b.reconcile(["smile", "hat", "long hair"]);
    rows.set("ko\u0000smile", { tagEn: "smile", language: "ko", translatedText: "환한 미소", source: "manual" });
    rows.delete("ko\u0000hat");
    rows.delete("ko\u0000long hair");
    await b.reloadAfterSync();
    expect(Object.fromEntries(b.getTranslations())).toEqual({ smile: "환한 미소", "long hair": "긴 머리" });
  });

  it("stores edits trimmed, refuses blank and over-long ones, and requeues a reset tag", async () => {
    const rows = translationBackEnd(backEnd);
    const { book: b } = book(handleAnswering(koreanFor));
    b.queue.configure({ enabled: true, model: "m", language: "ko" });
    await expect(b.saveManualTranslation("Smile", "   ")).rejects.toThrow(EMPTY_TRANSLATION_MESSAGE);
    await expect(b.saveManualTranslation("Smile", "미".repeat(201))).rejects.toThrow("A translation can be at most 200 characters");
    expect(callsOf(backEnd, "save_tag_translations")).toEqual([]);
    await b.saveManualTranslation("Smile", " 미소 ");
    expect(rows.get("ko\u0000smile")).toEqual({ tagEn: "smile", language: "ko", translatedText: "미소", source: "manual" });
    expect(b.getTranslations().get("smile")).toBe("미소");
    await b.resetTranslation("smile");
    expect(rows.has("ko\u0000smile")).toBe(false);
    expect(b.getTranslations().has("smile")).toBe(false);
    expect(b.queue.isQueued("smile")).toBe(true);
  });
});

describe("the custom translation server", () => {
  it.each([
    [
      { useVisionServer: false, ownBaseUrl: " ", visionBaseUrl: "http://x" },
      "No Base URL set for the translation server's server. Add one in Settings.",
    ],
    [
      { useVisionServer: true, ownBaseUrl: "http://x", visionBaseUrl: null },
      "No Base URL set for the vision Custom provider's server. Add one in Settings.",
    ],
    [
      { useVisionServer: false, ownBaseUrl: "localhost:8000", visionBaseUrl: null },
      "The translation server's Base URL must start with http:// or https://.",
    ],
    [
      { useVisionServer: false, ownBaseUrl: "http://me:pw@host/v1", visionBaseUrl: null },
      "The translation server's Base URL must not contain a username or password — put the key in the API key field.",
    ],
    [
      { useVisionServer: true, ownBaseUrl: null, visionBaseUrl: "http://host/v1?x=1" },
      "The vision Custom provider's Base URL must not contain a ?query.",
    ],
    [{ useVisionServer: false, ownBaseUrl: "http://", visionBaseUrl: null }, "The translation server's Base URL is not a valid URL."],
  ])("refuses %j", (input, reason) => expect(resolveCustomTranslationServer(input)).toEqual({ ok: false, reason }));

  it.each([
    [
      { useVisionServer: false, ownBaseUrl: " http://127.0.0.1:8000/v1/ ", visionBaseUrl: null },
      "http://127.0.0.1:8000/v1",
      "custom_translation",
    ],
    [{ useVisionServer: true, ownBaseUrl: null, visionBaseUrl: "https://gpu.example/v1" }, "https://gpu.example/v1", "custom"],
  ])("resolves %j", (input, baseUrl, apiKeySlot) =>
    expect(resolveCustomTranslationServer(input)).toEqual({ ok: true, baseUrl, apiKeySlot }),
  );
});
