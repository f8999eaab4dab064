// Reading a failed model call: is it worth another try, does the server say when, and how long
// to wait. The provider clients' errors carry statusCode, responseHeaders and responseBody;
// anything else is judged by its name, message and whether it is a TypeError (what fetch throws
// when the network fails).
import { errorResponseBody, isBillingError, member, plainText } from "../../ipc/errorTexts";

/** Retries after the first attempt: at most four attempts per job. */
export const DEFAULT_MAX_RETRIES = 3;
export const RETRY_BASE_DELAY_MS = 3000;
/** Cap of every retry delay, the server's own hint included. */
export const RETRY_MAX_DELAY_MS = 60_000;

export type RetryableKind = "rate_limited" | "unavailable" | "network";

export const ABORT_MESSAGE = "The operation was cancelled.";

function textMember(error: unknown, key: string): string | undefined {
  const value = member(error, key);
  return typeof value === "string" ? value : undefined;
}

function messageOf(error: unknown): string {
  return textMember(error, "message") ?? plainText(error);
}

/** The message (or the value as text), a line break, then the body of a failed answer when there is one. */
export function errorSearchText(error: unknown): string {
  return `${messageOf(error)}\n${errorResponseBody(error)}`;
}

export function isDailyQuotaError(error: unknown): boolean {
  return /perday/i.test(errorSearchText(error));
}

/** A plan with no allowance for the model ("limit: 0"): no wait and no retry brings one. */
export function isNoAllowanceError(error: unknown): boolean {
  return /\blimit:\s*0\b/.test(errorSearchText(error));
}

const ABORTED_MESSAGE = /\b(?:fetch|request|operation) (?:is|was) (?:aborted|canceled|cancelled)\b/i;

export function classifyRetryableError(error: unknown): RetryableKind | undefined {
  const message = messageOf(error);
  if (textMember(error, "name") === "AbortError" || ABORTED_MESSAGE.test(message)) return undefined;
  // No credit left, or no allowance at all, answers 429 too, but no wait brings it back.
  if (isBillingError(error) || isNoAllowanceError(error)) return undefined;
  const status = member(error, "statusCode");
  if (typeof status === "number") {
    if (status === 429) return isDailyQuotaError(error) ? undefined : "rate_limited";
    return status === 503 || status === 529 ? "unavailable" : undefined;
  }
  if (error instanceof TypeError) return "network";
  if (/^cannot connect to api/i.test(message)) return "network";
  if (/(?<![\d.])429(?![\d.])|too many requests/i.test(message)) return isDailyQuotaError(error) ? undefined : "rate_limited";
  if (/(?<![\d.])503(?![\d.])|service unavailable/i.test(message)) return "unavailable";
  return undefined;
}

function headerValue(error: unknown, name: string): string | undefined {
  const headers = member(error, "responseHeaders");
  if (typeof headers !== "object" || headers === null) return undefined;
  for (const [key, value] of Object.entries(headers as Record<string, unknown>)) {
    if (key.toLowerCase() === name && typeof value === "string") return value;
  }
  return undefined;
}

/** The server's own retry hint in ms: retry-after-ms, retry-after (seconds or a date), or a body's "retryDelay". */
export function retryAfterHintMs(error: unknown, now: number = Date.now()): number | undefined {
  const ms = headerValue(error, "retry-after-ms");
  if (ms !== undefined) {
    const value = Number.parseFloat(ms);
    if (Number.isFinite(value) && value >= 0) return value;
  }
  const after = headerValue(error, "retry-after")?.trim();
  if (after !== undefined) {
    if (/^\d+(?:\.\d+)?$/.test(after)) return Number(after) * 1000;
    const date = Date.parse(after);
    if (!Number.isNaN(date)) return Math.max(0, date - now);
  }
  const body = textMember(error, "responseBody");
  const delay = body === undefined ? null : /"retryDelay"\s*:\s*"(\d+(?:\.\d+)?)s"/.exec(body);
  return delay ? Number(delay[1]) * 1000 : undefined;
}

/** Delay before the next attempt after `retries` retries: the hint, or a jittered back-off; capped. */
export function retryDelayMs(retries: number, error: unknown, random: () => number = Math.random, now: number = Date.now()): number {
  const hint = retryAfterHintMs(error, now);
  if (hint !== undefined) return Math.min(RETRY_MAX_DELAY_MS, Math.ceil(hint));
  return Math.min(RETRY_MAX_DELAY_MS, Math.round(RETRY_BASE_DELAY_MS * 2 ** retries * (0.8 + 0.4 * random())));
}

export function createAbortError(message: string = ABORT_MESSAGE): Error {
  const error = new Error(message);
  error.name = "AbortError";
  return error;
}

export function isAbortError(value: unknown): boolean {
  return typeof value === "object" && value !== null && member(value, "name") === "AbortError";
}

/** One signal that fires with the first of the given ones; absent ones are dropped. */
export function anyAbortSignal(...signals: (AbortSignal | undefined | null)[]): AbortSignal | undefined {
  const given = signals.filter((signal): signal is AbortSignal => signal != null);
  if (given.length <= 1) return given[0];
  const controller = new AbortController();
  const fired = given.find((signal) => signal.aborted);
  if (fired) {
    controller.abort(fired.reason);
    return controller.signal;
  }
  const onAbort = (event: Event) => {
    for (const signal of given) signal.removeEventListener("abort", onAbort);
    controller.abort((event.target as AbortSignal).reason);
  };
  for (const signal of given) signal.addEventListener("abort", onAbort, { once: true });
  return controller.signal;
}
