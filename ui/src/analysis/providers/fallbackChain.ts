// Which model answers: a cloud call walks its model chain one attempt per model and remembers,
// until the page reloads, which models are gone (dead) and which rest after an overload or a
// spent quota. Failures the scheduler retries (rate limits, quick network failures) are thrown
// on to it; everything else moves to the next model.
import { classifyConnectionError, markAllModelsBusy } from "../../shell";
import { isAnswerDeclinedError } from "./answerBodies";
import {
  classifyRetryableError,
  createAbortError,
  errorSearchText,
  isAbortError,
  isDailyQuotaError,
  isNoAllowanceError,
  retryAfterHintMs,
} from "./modelCallErrors";
import { isRetiredGeminiId } from "./providerKinds";

export const MODEL_ATTEMPT_TIMEOUT_MS = 120_000;
export const NETWORK_IDLE_LIMIT_MS = 55_000;
export const MODEL_REST_MS = 5 * 60 * 1000;
export const MAX_DAILY_REST_MS = 24 * 60 * 60 * 1000;
/** Replacement models a chain takes from "use models/…" hints, at most. */
export const MAX_SUGGESTED_MODELS = 3;

// Shared by every analysis of this page load.
const deadModelIds = new Set<string>();
const restingModels = new Map<string, number>();
const attemptedModels = new WeakMap<object, string[]>();

/** Forgets the dead and resting models; for tests, as a reload does. */
export function resetModelChainState(): void {
  deadModelIds.clear();
  restingModels.clear();
}

export const MODEL_TIMEOUT_MESSAGE = "The model took too long to answer.";
// Not "AbortError": a model that never answers is a failure the user hears of, unlike a cancel.
// The name stays clear of the words the connection classification reads as a network fault.
const MODEL_TIMEOUT_NAME = "SlowModelError";

export function createModelTimeoutError(): Error {
  const error = new Error(MODEL_TIMEOUT_MESSAGE);
  error.name = MODEL_TIMEOUT_NAME;
  return error;
}

export function isModelTimeoutError(value: unknown): boolean {
  return value instanceof Error && value.name === MODEL_TIMEOUT_NAME;
}

export const isModelDead = (id: string) => deadModelIds.has(id);
export const modelRestsUntil = (id: string) => restingModels.get(id);

export function attemptedModelsOf(error: unknown): string[] | undefined {
  return typeof error === "object" && error !== null ? attemptedModels.get(error) : undefined;
}

function withAttempted<E>(error: E, tried: string[]): E {
  if (typeof error === "object" && error !== null) attemptedModels.set(error, [...tried]);
  return error;
}

export interface ChainOptions {
  /** Names the provider in the error of a chain without models. */
  label: string;
  timeoutMs?: number;
  idleLimitMs?: number;
  cancelSignal?: AbortSignal;
  now?: () => number;
}

const OTHER_MODEL = /\bmodel:\s*(gemini-[A-Za-z0-9.-]+)/i;
const GONE = /not found|not supported|no longer available|is not available/i;
const SUGGESTION = /\buse\s+models\/([A-Za-z0-9.-]+)/i;

function statusOf(error: unknown): number | undefined {
  const status = typeof error === "object" && error !== null ? (error as { statusCode?: unknown }).statusCode : undefined;
  return typeof status === "number" ? status : undefined;
}

export async function runModelFallbackChain<T>(
  modelIds: readonly string[],
  attempt: (modelId: string, signal: AbortSignal) => Promise<T>,
  options: ChainOptions,
): Promise<T> {
  const { timeoutMs = MODEL_ATTEMPT_TIMEOUT_MS, idleLimitMs = NETWORK_IDLE_LIMIT_MS, cancelSignal, now = Date.now } = options;
  if (modelIds.length === 0) {
    throw new Error(`No ${options.label} model is left to try: every candidate is excluded. Choose a model in Settings.`);
  }
  const usable = (id: string) => !deadModelIds.has(id) && !((restingModels.get(id) ?? 0) > now());
  const queue = modelIds.some(usable) ? modelIds.filter(usable) : [...modelIds];
  const tried: string[] = [];
  let lastFailure: unknown;
  let allUnavailable = true;
  let suggestions = 0;

  while (queue.length > 0) {
    const id = queue.shift()!;
    if (tried.includes(id)) continue;
    tried.push(id);
    if (cancelSignal?.aborted) throw withAttempted(createAbortError(), tried);

    const timer = new AbortController();
    const timeout = setTimeout(() => timer.abort(createModelTimeoutError()), timeoutMs);
    const startedAt = now();
    try {
      return await attempt(id, timer.signal);
    } catch (failure) {
      if (cancelSignal?.aborted) throw withAttempted(isAbortError(failure) ? failure : createAbortError(), tried);
      const timedOut = timer.signal.aborted;
      if (isAbortError(failure) && !timedOut) throw withAttempted(failure, tried);
      // Whatever the client made of the fired timer, the chain's own failure says what happened.
      lastFailure = timedOut ? createModelTimeoutError() : failure;
      const kind = classifyRetryableError(failure);
      if (timedOut || kind !== "unavailable") allUnavailable = false;
      const text = errorSearchText(failure);

      if (timedOut) {
        deadModelIds.add(id);
      } else if (isNoAllowanceError(failure)) {
        deadModelIds.add(id);
      } else if (isDailyQuotaError(failure)) {
        const until = now() + Math.min(MAX_DAILY_REST_MS, retryAfterHintMs(failure, now()) ?? MAX_DAILY_REST_MS);
        restingModels.set(id, until);
        const other = OTHER_MODEL.exec(text)?.[1];
        if (other && other !== id) {
          restingModels.set(other, until);
          if (!tried.includes(other)) tried.push(other);
        }
      } else if (kind === "network" && now() - startedAt >= idleLimitMs && queue.some((next) => !tried.includes(next))) {
        restingModels.set(id, now() + MODEL_REST_MS);
        allUnavailable = false;
      } else if (kind === "unavailable") {
        restingModels.set(id, now() + MODEL_REST_MS);
      } else if (kind !== undefined) {
        throw withAttempted(failure, tried);
      } else {
        // The key is the same for every model, and so is the service's filter: another model would
        // be refused the same way.
        const connection = classifyConnectionError(failure)?.kind;
        if (connection === "auth" || connection === "billing" || isAnswerDeclinedError(failure)) throw withAttempted(failure, tried);
        if (statusOf(failure) === 404 || GONE.test(text)) deadModelIds.add(id);
        const message = failure instanceof Error ? failure.message : String(failure);
        const suggested = SUGGESTION.exec(message)?.[1];
        if (suggested && suggestions < MAX_SUGGESTED_MODELS && !tried.includes(suggested) && !isRetiredGeminiId(suggested)) {
          suggestions += 1;
          queue.unshift(suggested);
        }
      }
    } finally {
      clearTimeout(timeout);
    }
  }
  if (allUnavailable && tried.length > 0) markAllModelsBusy(lastFailure);
  throw withAttempted(lastFailure, tried);
}
