// The background engine: while background translation is on it walks the library's untranslated
// tags newest first, one batch per model call, pausing while image analyses run and backing off
// on failures. The backlog in the database is the durable queue; the engine keeps nothing else.
import { translationProgressPercent } from "./translationPrompt";
import { translationRefusalOf, type TranslationRefusal } from "./translationRefusal";

export type BackgroundTranslationStatus = "idle" | "paused_by_user" | "paused_by_vision" | "running" | "waiting_retry" | "completed";

export interface BackgroundTranslationState {
  status: BackgroundTranslationStatus;
  pendingCount: number;
  failedCount: number;
  completedCount: number;
  currentBatch: readonly string[];
  progressPercent: number;
  lastBatch: { seq: number; sample: readonly { tagKey: string; translated: string }[] } | null;
  /** Why the latest batch's translations could not be stored; null once a batch is stored. */
  lastError: string | null;
  /** The keys given up after their last attempt, so that no list shows them as still waiting. */
  givenUp: readonly string[];
  /**
   * Why the server refused the latest call although it answered (and with which model), or null:
   * no call failed, or the last failed for want of an answer, which is only waited for.
   */
  refusal: { reason: TranslationRefusal; model: string } | null;
}

export const INITIAL_TRANSLATION_STATE: BackgroundTranslationState = {
  status: "idle",
  pendingCount: 0,
  failedCount: 0,
  completedCount: 0,
  currentBatch: [],
  progressPercent: 0,
  lastBatch: null,
  lastError: null,
  givenUp: [],
  refusal: null,
};

export interface TranslationQueueDeps {
  fetchBacklog(language: string, exclude: string[], limit: number): Promise<{ tagKeys: string[]; total: number }>;
  resolveStatic(tagKey: string, language: string): string | undefined | null;
  purgeInvalid(language: string): Promise<number>;
  claimedKeys(): readonly string[];
  canTranslateNow(): boolean | Promise<boolean>;
  translateBatch(keys: string[], language: string, model: string): Promise<Map<string, string>>;
  onResolved(map: Map<string, string>, kind: "static" | "model", language: string): void;
  now?(): number;
}

export interface TranslationConditions {
  enabled: boolean;
  model: string | null;
  language: string | null;
}

/** A model call that failed outright (server down, model missing, bad request). */
export class TranslationConnectionError extends Error {
  constructor(cause?: unknown) {
    super("The Ollama translation call failed", { cause });
    this.name = "TranslationConnectionError";
  }
}

/** The model answered but its translations could not be stored (a full disk, a refused text). */
export class TranslationSaveError extends Error {
  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause), { cause });
    this.name = "TranslationSaveError";
  }
}

export const MAX_TRANSLATION_ATTEMPTS = 3;
export const KEY_BACKOFF_MS = 30_000;
const SAMPLE_SIZE = 5;

type Blocker = "idle" | "paused_by_user" | "paused_by_vision" | null;

export class TranslationQueue {
  private state: BackgroundTranslationState = INITIAL_TRANSLATION_STATE;
  private readonly listeners = new Set<() => void>();
  private conditions: TranslationConditions = { enabled: false, model: null, language: null };
  private userPaused = false;
  private visionBusy = false;
  private active = false;
  private generation = 0;
  private purgedGeneration = -1;
  private priority: string[] = [];
  private resolvedStatically = new Set<string>();
  private failures = new Map<string, { attempts: number; retryAt: number }>();
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private looping = false;
  private rerun = false;
  private readonly batchSize: number;
  private readonly cooldownMs: number;
  private readonly retryMs: number;

  constructor(
    private readonly deps: TranslationQueueDeps,
    options: { batchSize?: number; cooldownMs?: number; retryMs?: number } = {},
  ) {
    this.batchSize = options.batchSize ?? 16;
    this.cooldownMs = options.cooldownMs ?? 1_000;
    this.retryMs = options.retryMs ?? 60_000;
  }

  getState = (): BackgroundTranslationState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  configure(next: TranslationConditions): void {
    const changed = next.language !== this.conditions.language || next.model !== this.conditions.model;
    this.conditions = { ...next };
    if (changed) {
      this.generation += 1;
      this.resolvedStatically = new Set();
      this.failures = new Map();
      this.priority = [];
      this.update({
        completedCount: 0,
        pendingCount: 0,
        failedCount: 0,
        currentBatch: [],
        lastBatch: null,
        lastError: null,
        givenUp: [],
        refusal: null,
      });
    }
    this.wake();
  }

  setVisionBusy(busy: boolean): void {
    if (busy === this.visionBusy) return;
    this.visionBusy = busy;
    this.wake();
  }

  pause(): void {
    this.userPaused = true;
    this.wake();
  }

  resume(): void {
    this.userPaused = false;
    this.wake();
  }

  notifyNewTags(): void {
    this.wake();
  }

  refresh(): void {
    this.wake();
  }

  retryFailed(): void {
    this.failures = new Map();
    this.update({ failedCount: 0, givenUp: [] });
    this.wake();
  }

  prioritize(keys: readonly string[], language: string): void {
    if (language !== this.conditions.language) return;
    const now = this.now();
    const wanted = [...new Set(keys)].filter((key) => {
      if (this.resolvedStatically.has(key)) return false;
      const failure = this.failures.get(key);
      return !failure || (failure.attempts < MAX_TRANSLATION_ATTEMPTS && failure.retryAt <= now);
    });
    if (wanted.length === 0) return;
    const front = new Set(wanted);
    this.priority = [...wanted, ...this.priority.filter((key) => !front.has(key))];
    this.wake();
  }

  requeue(keys: readonly string[], language: string): void {
    for (const key of keys) this.failures.delete(key);
    const givenUp = this.givenUpKeys();
    this.update({ failedCount: givenUp.length, givenUp });
    this.prioritize(keys, language);
  }

  isQueued(key: string): boolean {
    return this.priority.includes(key);
  }

  start(): void {
    this.active = true;
    this.wake();
  }

  stop(): void {
    this.active = false;
    this.clearRetry();
  }

  private now(): number {
    return this.deps.now?.() ?? Date.now();
  }

  /** The refusal as the state holds it, the same object while it is the same. */
  private sameRefusal(reason: TranslationRefusal, model: string): BackgroundTranslationState["refusal"] {
    const current = this.state.refusal;
    return current?.reason === reason && current.model === model ? current : { reason, model };
  }

  private givenUpKeys(): string[] {
    return [...this.failures].filter(([, failure]) => failure.attempts >= MAX_TRANSLATION_ATTEMPTS).map(([key]) => key);
  }

  private blocker(): Blocker {
    const { enabled, model, language } = this.conditions;
    if (!enabled || !model?.trim() || !language || language === "en") return "idle";
    if (this.userPaused) return "paused_by_user";
    if (this.visionBusy) return "paused_by_vision";
    return null;
  }

  private update(patch: Partial<BackgroundTranslationState>): void {
    const previous = this.state;
    const next = { ...previous, ...patch };
    next.progressPercent = translationProgressPercent(next.completedCount, next.pendingCount);
    const sameKeys = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((key, i) => key === b[i]);
    if (
      next.status === previous.status &&
      next.pendingCount === previous.pendingCount &&
      next.failedCount === previous.failedCount &&
      next.completedCount === previous.completedCount &&
      next.progressPercent === previous.progressPercent &&
      next.lastBatch === previous.lastBatch &&
      next.lastError === previous.lastError &&
      next.refusal === previous.refusal &&
      sameKeys(next.currentBatch, previous.currentBatch) &&
      sameKeys(next.givenUp, previous.givenUp)
    )
      return;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  private clearRetry(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  private scheduleRetry(delayMs: number): void {
    this.clearRetry();
    this.retryTimer = setTimeout(
      () => {
        this.retryTimer = null;
        this.wake();
      },
      Math.max(0, delayMs),
    );
  }

  private wake(): void {
    const blocker = this.blocker();
    if (blocker) this.update({ status: blocker });
    if (!this.active) return;
    this.clearRetry();
    if (this.looping) {
      this.rerun = true;
      return;
    }
    if (blocker) {
      this.update({ currentBatch: [] });
      return;
    }
    void this.loop();
  }

  private async loop(): Promise<void> {
    this.looping = true;
    this.rerun = false;
    try {
      while (this.active && (await this.pass())) {
        /* one more pass */
      }
    } finally {
      this.looping = false;
      this.update({ currentBatch: [] });
      if (this.rerun && this.active) {
        this.rerun = false;
        this.wake();
      }
    }
  }

  /** One pass; true when the next pass should start, false when the loop ends. */
  private async pass(): Promise<boolean> {
    const blocker = this.blocker();
    if (blocker) {
      this.update({ status: blocker });
      return false;
    }
    const generation = this.generation;
    const language = this.conditions.language!;
    const model = this.conditions.model!.trim();
    const stale = () => this.generation !== generation;

    if (this.purgedGeneration !== generation) {
      this.purgedGeneration = generation;
      try {
        await this.deps.purgeInvalid(language);
      } catch (error) {
        console.warn("Background tag translation: failed to purge invalid translations:", error);
      }
      if (stale()) return true;
    }

    const now = this.now();
    const waiting: string[] = [];
    const givenUp: string[] = [];
    for (const [key, failure] of this.failures) {
      if (failure.attempts >= MAX_TRANSLATION_ATTEMPTS) givenUp.push(key);
      else if (failure.retryAt > now) waiting.push(key);
    }
    const head = this.priority.slice(0, this.batchSize);
    const exclude = [...new Set([...this.resolvedStatically, ...waiting, ...givenUp, ...this.priority, ...this.deps.claimedKeys()])];

    let backlog: { tagKeys: string[]; total: number };
    try {
      backlog = await this.deps.fetchBacklog(language, exclude, this.batchSize - head.length);
    } catch (error) {
      if (stale()) return true;
      console.warn("Background tag translation: failed to read the backlog:", error);
      this.update({ status: "idle" });
      this.scheduleRetry(this.retryMs);
      return false;
    }
    if (stale()) return true;

    const priorityBefore = this.priority.length;
    const staticResults = new Map<string, string>();
    const batch: string[] = [];
    for (const key of [...head, ...backlog.tagKeys]) {
      const hit = this.deps.resolveStatic(key, language);
      if (hit) staticResults.set(key, hit);
      else if (!batch.includes(key)) batch.push(key);
    }
    if (staticResults.size > 0) {
      for (const key of staticResults.keys()) this.resolvedStatically.add(key);
      this.priority = this.priority.filter((key) => !staticResults.has(key));
      this.deps.onResolved(staticResults, "static", language);
    }
    const pendingCount = Math.max(0, backlog.total + priorityBefore + waiting.length - staticResults.size);
    const failedCount = givenUp.length;

    if (batch.length === 0) {
      if (staticResults.size > 0) {
        this.update({ pendingCount, failedCount, givenUp });
        return true;
      }
      if (waiting.length > 0) {
        this.update({ status: "waiting_retry", pendingCount, failedCount, currentBatch: [], givenUp });
        const earliest = Math.min(...waiting.map((key) => this.failures.get(key)!.retryAt));
        this.scheduleRetry(earliest - this.now());
        return false;
      }
      this.update({ status: "completed", pendingCount: 0, failedCount, givenUp });
      return false;
    }

    this.update({ status: "running", pendingCount, failedCount, givenUp });
    const reachable = await this.deps.canTranslateNow();
    if (stale()) return true;
    if (!reachable) {
      this.update({ status: "idle" });
      this.scheduleRetry(this.retryMs);
      return false;
    }
    const blockedNow = this.blocker();
    if (blockedNow) {
      this.update({ status: blockedNow });
      return false;
    }
    this.update({ currentBatch: batch });

    let translations: Map<string, string>;
    let saveError: string | null = null;
    try {
      translations = await this.deps.translateBatch(batch, language, model);
    } catch (error) {
      if (stale()) return true;
      if (error instanceof Error && error.name === "TranslationSaveError") {
        // Nothing was stored: every key of the batch has missed once, as if left untranslated,
        // so a store that keeps refusing ends in given-up keys rather than a call a second.
        console.warn("Background tag translation: the translations could not be saved:", error);
        translations = new Map();
        saveError = error.message;
      } else {
        console.warn("Background tag translation: the Ollama call failed:", error);
        const queued = new Set(this.priority);
        this.priority = [...batch.filter((key) => !queued.has(key)), ...this.priority];
        const reason = translationRefusalOf(error instanceof TranslationConnectionError ? error.cause : error);
        const refusal = reason === null ? null : this.sameRefusal(reason, model);
        this.update({ status: "idle", currentBatch: [], refusal });
        this.scheduleRetry(this.retryMs);
        return false;
      }
    }
    if (stale()) return true;

    let newlyGivenUp = 0;
    const after = this.now();
    for (const key of batch) {
      if (translations.has(key)) {
        this.failures.delete(key);
        continue;
      }
      const attempts = (this.failures.get(key)?.attempts ?? 0) + 1;
      this.failures.set(key, { attempts, retryAt: after + attempts * KEY_BACKOFF_MS });
      if (attempts === MAX_TRANSLATION_ATTEMPTS) newlyGivenUp += 1;
    }
    const done = new Set(batch);
    this.priority = this.priority.filter((key) => !done.has(key));
    const translated = batch.filter((key) => translations.has(key)).length;
    let lastBatch = this.state.lastBatch;
    if (translations.size > 0) {
      this.deps.onResolved(translations, "model", language);
      const sample = [...translations].slice(0, SAMPLE_SIZE).map(([tagKey, text]) => ({ tagKey, translated: text }));
      lastBatch = { seq: (lastBatch?.seq ?? 0) + 1, sample };
    }
    // A stored batch clears the note; a batch the model left empty keeps the last one.
    const lastError = translations.size > 0 ? null : (saveError ?? this.state.lastError);
    this.update({
      completedCount: this.state.completedCount + translated,
      pendingCount: Math.max(0, this.state.pendingCount - translated - newlyGivenUp),
      failedCount: this.state.failedCount + newlyGivenUp,
      givenUp: newlyGivenUp > 0 ? this.givenUpKeys() : this.state.givenUp,
      currentBatch: [],
      lastBatch,
      lastError,
      refusal: null,
    });

    await new Promise((resume) => setTimeout(resume, this.cooldownMs));
    return true;
  }
}
