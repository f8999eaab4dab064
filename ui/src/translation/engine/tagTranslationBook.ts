// What the translation provider keeps besides React: the translation map of the target language,
// the keys it is working on, the flush that hands new keys to the engine, the circuit that rests
// a failing model, and the user's edits. One instance lives as long as the window.
import { MAX_TAG_CHARS, codePointLength, translationFits } from "../../analysis/parseChunkKeywords";
import { commands, unwrapCommandResult, type NewTokenUsageLog, type TagTranslation } from "../../ipc";
import { targetLanguageName } from "../languages";
import { lookupStaticTranslation, tagKeyOf } from "../tagTranslations";
import { TranslationConnectionError, TranslationQueue, TranslationSaveError } from "../translationQueue";
import { translateTagBatch, type TranslationHandle } from "./batchCall";

export const FLUSH_DELAY_MS = 800;
export const TAG_COOLDOWN_MS = 5 * 60_000;
export const CIRCUIT_OPEN_MS = 2 * 60_000;
export const FAILURES_THAT_OPEN_CIRCUIT = 3;

export const EMPTY_TRANSLATION_MESSAGE = "A translation can't be empty";
export const LONG_TRANSLATION_MESSAGE = `A translation can be at most ${MAX_TAG_CHARS} characters`;

/** Why a typed translation cannot be saved (blank, or past a tag's bound as the store holds it), or null. */
export function typedTranslationProblem(text: string): "empty" | "tooLong" | null {
  const trimmed = text.trim();
  if (trimmed === "") return "empty";
  return codePointLength(trimmed) > MAX_TAG_CHARS ? "tooLong" : null;
}

export interface TagTranslationBookDeps {
  /** The stored "enable_local_translation", read at flush time. */
  readEnabled(): Promise<string | null>;
  isServerReachable(): Promise<boolean>;
  resolveModel(modelName: string): Promise<TranslationHandle>;
  logUsage(log: NewTokenUsageLog): void;
  now?(): number;
  /** How long a model call may take before it is abandoned. */
  callTimeoutMs?: number;
  queueOptions?: { batchSize?: number; cooldownMs?: number; retryMs?: number };
}

/** Rests a model that keeps failing: per-tag cool-downs and, after three failed calls in a row, the whole engine. */
export class TranslationCircuit {
  readonly tagCooldownUntil = new Map<string, number>();
  consecutiveEmptyBatches = 0;
  circuitOpenUntil = 0;

  isOpen(now: number): boolean {
    return now < this.circuitOpenUntil;
  }

  recordFailure(keys: readonly string[], modelName: string, now: number): void {
    for (const key of keys) this.tagCooldownUntil.set(key, now + TAG_COOLDOWN_MS);
    this.consecutiveEmptyBatches += 1;
    if (this.consecutiveEmptyBatches >= FAILURES_THAT_OPEN_CIRCUIT) {
      this.circuitOpenUntil = now + CIRCUIT_OPEN_MS;
      console.warn(
        `Local Ollama tag translation is disabled for 2 minutes after ${this.consecutiveEmptyBatches} consecutive failed calls. ` +
          `Is the model "${modelName}" installed? Check Settings > AI Settings > Tag Translation.`,
      );
    }
  }

  recordSuccess(): void {
    this.consecutiveEmptyBatches = 0;
  }

  isCooling(key: string, now: number): boolean {
    return now < (this.tagCooldownUntil.get(key) ?? 0);
  }
}

export class TagTranslationBook {
  readonly queue: TranslationQueue;
  readonly circuit = new TranslationCircuit();
  /** The target language; null until the setting has been read. */
  private language: string | null = null;
  private map: ReadonlyMap<string, string> = new Map();
  private readonly claimed = new Set<string>();
  private readonly pending = new Set<string>();
  private readonly seen = new Set<string>();
  private flushTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: TagTranslationBookDeps) {
    this.queue = new TranslationQueue(
      {
        fetchBacklog: async (language, exclude, limit) =>
          unwrapCommandResult(await commands.getUntranslatedTagBacklog(language, exclude, limit)),
        resolveStatic: lookupStaticTranslation,
        purgeInvalid: async (language) => unwrapCommandResult(await commands.purgeInvalidTagTranslations(language)),
        claimedKeys: () => [...this.claimed, ...this.pending],
        canTranslateNow: () => (this.circuit.isOpen(this.now()) ? false : this.deps.isServerReachable()),
        translateBatch: (keys, language, model) => this.translateBatch(keys, language, model),
        onResolved: (map, kind, language) => this.onResolved(map, kind, language),
        now: () => this.now(),
      },
      deps.queueOptions,
    );
  }

  private now(): number {
    return this.deps.now?.() ?? Date.now();
  }

  getTranslations = (): ReadonlyMap<string, string> => this.map;

  getLanguage = (): string | null => this.language;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Claimed or waiting for the flush: for tests and the engine's exclusions. */
  heldKeys(): string[] {
    return [...this.claimed, ...this.pending];
  }

  private replaceMap(next: ReadonlyMap<string, string>): void {
    this.map = next;
    for (const listener of [...this.listeners]) listener();
  }

  /** Merges entries into the map, only while `language` is still the target. */
  private merge(entries: Iterable<readonly [string, string]>, language: string): void {
    if (language !== this.language) return;
    let next: Map<string, string> | null = null;
    for (const [key, text] of entries) {
      if (this.map.get(key) === text) continue;
      next ??= new Map(this.map);
      next.set(key, text);
    }
    if (next) this.replaceMap(next);
  }

  /** Shows what the store kept, which may be an edit or an analysis's text rather than what was sent. */
  private mergeStored(rows: readonly TagTranslation[], language: string): void {
    this.merge(
      rows
        .filter((row) => row.language === language && row.translatedText.trim() !== "")
        .map((row) => [tagKeyOf(row.tagEn), row.translatedText] as const),
      language,
    );
  }

  /**
   * The target language as resolved from the setting ("en": nothing is translated). Every tag a
   * screen asked about is looked up in it, also those asked about before any language was known:
   * the tags and the setting arrive in either order.
   */
  setLanguage(code: string): void {
    const previous = this.language;
    if (previous === code) return;
    this.language = code;
    const keys = [...new Set([...this.map.keys(), ...this.seen])];
    this.claimed.clear();
    this.pending.clear();
    if (this.flushTimer !== null) clearTimeout(this.flushTimer);
    this.flushTimer = null;
    this.replaceMap(new Map());
    void this.reconcile(keys);
  }

  async reconcile(tags: readonly string[]): Promise<void> {
    const keys = tags.map(tagKeyOf).filter((key) => key !== "");
    for (const key of keys) this.seen.add(key);
    const language = this.language;
    if (language === null || language === "en") return;
    const fresh = [...new Set(keys)].filter((key) => !this.map.has(key) && !this.claimed.has(key));
    if (fresh.length === 0) return;
    for (const key of fresh) this.claimed.add(key);
    try {
      this.mergeStored(unwrapCommandResult(await commands.getCachedTagTranslations(fresh, language)), language);
    } catch (error) {
      console.warn("Failed to check the tag-translation cache:", error);
    }
    const found = new Map<string, string>();
    for (const key of fresh) {
      if (this.map.has(key)) continue;
      const text = lookupStaticTranslation(key, language);
      if (text) found.set(key, text);
    }
    this.merge(found, language);
    if (language !== this.language) return;
    const missing = fresh.filter((key) => !this.map.has(key));
    const stillMissing = new Set(missing);
    for (const key of fresh) if (!stillMissing.has(key)) this.claimed.delete(key);
    if (missing.length === 0) return;
    for (const key of missing) this.pending.add(key);
    if (this.flushTimer !== null) clearTimeout(this.flushTimer);
    this.flushTimer = setTimeout(() => {
      this.flushTimer = null;
      void this.flush();
    }, FLUSH_DELAY_MS);
  }

  private release(keys: Iterable<string>): void {
    for (const key of keys) this.claimed.delete(key);
  }

  async flush(): Promise<void> {
    const taken = [...this.pending];
    this.pending.clear();
    if (taken.length === 0) return;
    try {
      if ((await this.deps.readEnabled()) !== "true") return this.release(taken);
      const now = this.now();
      if (this.circuit.isOpen(now)) return this.release(taken);
      // A key a batch translated since its reconcile needs no second call.
      const kept = taken.filter((key) => !this.circuit.isCooling(key, now) && !this.map.has(key));
      const language = this.language;
      if (kept.length === 0 || language === null || language === "en") return this.release(taken);
      this.queue.prioritize(kept, language);
      // Every key the engine did not take goes back, those still cooling down included: a key
      // left claimed would be missed by every later backlog read until a restart.
      this.release(taken.filter((key) => !this.queue.isQueued(key)));
    } catch (error) {
      console.error("Unexpected error while flushing the tag translation queue:", error);
      this.release(taken);
    }
  }

  private onResolved(map: Map<string, string>, kind: "static" | "model", language: string): void {
    // A model batch has already shown what the store kept; merging its raw answer again would
    // show text the store refused.
    if (kind === "model") return;
    this.merge(map, language);
    void commands
      .saveTagTranslations([...map].map(([tagEn, translatedText]) => ({ tagEn, language, translatedText, source: "dictionary" })))
      .then(unwrapCommandResult)
      .then((rows) => this.mergeStored(rows, language))
      .catch((error: unknown) => console.warn("Failed to save dictionary translations:", error));
  }

  private async translateBatch(keys: string[], language: string, model: string): Promise<Map<string, string>> {
    for (const key of keys) this.claimed.add(key);
    try {
      // A text past a tag's bound is an answer gone wrong, which the store would refuse with
      // the whole batch: it counts as a tag the model left untranslated.
      const translations = new Map([...(await this.callModel(keys, language, model))].filter(([key, text]) => translationFits(key, text)));
      this.merge(translations, language);
      if (translations.size > 0) {
        try {
          const rows = unwrapCommandResult(
            await commands.saveTagTranslations(
              [...translations].map(([tagEn, translatedText]) => ({ tagEn, language, translatedText, source: "local_llm" })),
            ),
          );
          this.mergeStored(rows, language);
        } catch (error) {
          // The engine backs these keys off and gives them up after the third miss.
          console.warn("Failed to persist a batch of tag translations:", error);
          throw new TranslationSaveError(error);
        }
        // Only a batch that reached the store counts as a success of the model.
        this.circuit.recordSuccess();
      }
      return translations;
    } finally {
      this.release(keys);
    }
  }

  /** The model call with its usage record; a call that fails feeds the circuit. */
  private async callModel(keys: string[], language: string, model: string): Promise<Map<string, string>> {
    try {
      const handle = await this.deps.resolveModel(model);
      const result = await translateTagBatch(handle, keys, targetLanguageName(language), language, this.deps.callTimeoutMs);
      this.deps.logUsage({
        provider: handle.kind,
        modelName: model,
        feature: "translate",
        sourceImageId: null,
        promptTokens: result.usage.inputTokens,
        completionTokens: result.usage.outputTokens,
        totalTokens: result.usage.totalTokens,
        durationMs: result.durationMs,
      });
      return result.translations;
    } catch (error) {
      console.warn("Failed to translate a batch of tags:", error);
      this.circuit.recordFailure(keys, model, this.now());
      throw new TranslationConnectionError(error);
    }
  }

  private requireLanguage(): string {
    return this.language ?? "ko";
  }

  async saveManualTranslation(tagKey: string, text: string): Promise<void> {
    const trimmed = text.trim();
    const problem = typedTranslationProblem(trimmed);
    if (problem) throw new Error(problem === "empty" ? EMPTY_TRANSLATION_MESSAGE : LONG_TRANSLATION_MESSAGE);
    const key = tagKeyOf(tagKey);
    const language = this.requireLanguage();
    unwrapCommandResult(await commands.saveTagTranslations([{ tagEn: key, language, translatedText: trimmed, source: "manual" }]));
    this.merge([[key, trimmed]], language);
  }

  async resetTranslation(tagKey: string): Promise<void> {
    const key = tagKeyOf(tagKey);
    const language = this.requireLanguage();
    unwrapCommandResult(await commands.deleteTagTranslation(key, language));
    if (language === this.language && this.map.has(key)) {
      const next = new Map(this.map);
      next.delete(key);
      this.replaceMap(next);
    }
    this.queue.requeue([key], language);
  }

  async revertManualTranslation(tagKey: string): Promise<{ translatedText: string; source: string } | null> {
    const key = tagKeyOf(tagKey);
    const language = this.requireLanguage();
    if (!unwrapCommandResult(await commands.revertManualTagTranslation(key, language))) return null;
    const row = unwrapCommandResult(await commands.getCachedTagTranslations([key], language))[0];
    if (!row) return null;
    this.merge([[key, row.translatedText]], language);
    return { translatedText: row.translatedText, source: row.source };
  }

  /** After a sync pulled rows: the map follows the store for every key shown so far. */
  async reloadAfterSync(): Promise<void> {
    const language = this.language;
    if (language === null || language === "en") return;
    const keys = [...new Set([...this.map.keys(), ...this.seen])];
    if (keys.length === 0) return this.queue.refresh();
    let rows: TagTranslation[];
    try {
      rows = unwrapCommandResult(await commands.getCachedTagTranslations(keys, language));
    } catch (error) {
      console.warn("Failed to reload tag translations after a sync:", error);
      return;
    }
    if (language !== this.language) return;
    const cached = new Map(rows.filter((row) => row.translatedText.trim() !== "").map((row) => [tagKeyOf(row.tagEn), row.translatedText]));
    const next = new Map(this.map);
    let changed = false;
    for (const key of keys) {
      const text = cached.get(key) ?? lookupStaticTranslation(key, language);
      if (text === undefined) {
        if (next.delete(key)) changed = true;
      } else if (next.get(key) !== text) {
        next.set(key, text);
        changed = true;
      }
    }
    if (changed) this.replaceMap(next);
    this.queue.refresh();
  }

  dispose(): void {
    if (this.flushTimer !== null) clearTimeout(this.flushTimer);
    this.flushTimer = null;
    this.queue.stop();
  }
}
