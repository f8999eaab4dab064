// Retrying what may pass on a second try: exponential back-off with jitter, or the drive's own
// Retry-After, never above the cap.
import { SyncHttpError } from "../drive/errors";
import { classifySyncError, isRetryableSyncClass, type SyncErrorClass } from "../run/errorClasses";

export interface RetryTiming {
  maxRetries: number;
  baseDelayMs: number;
  maxDelayMs: number;
}

export interface RetryOptions extends RetryTiming {
  sleep: (ms: number) => Promise<void>;
  random?: () => number;
  shouldStop?: () => boolean;
  onRetry?: (retry: { attempt: number; delayMs: number; error: unknown; errorClass: SyncErrorClass }) => void;
}

export const DEFAULT_RETRY: RetryTiming = { maxRetries: 5, baseDelayMs: 1000, maxDelayMs: 60_000 };

export function retryDelayMs(
  attempt: number,
  error: unknown,
  options: Omit<RetryTiming, "maxRetries"> & { random?: () => number },
): number {
  const after =
    error instanceof SyncHttpError || (error as SyncHttpError | null)?.name === "SyncHttpError"
      ? (error as SyncHttpError).retryAfterSeconds
      : null;
  if (typeof after === "number" && Number.isFinite(after)) return Math.min(options.maxDelayMs, Math.ceil(after * 1000));
  const base = Math.min(options.maxDelayMs, options.baseDelayMs * 2 ** attempt);
  return Math.round(base * (0.5 + 0.5 * (options.random ?? Math.random)()));
}

export async function withSyncRetry<T>(operation: () => Promise<T>, options: RetryOptions): Promise<T> {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await operation();
    } catch (error) {
      const errorClass = classifySyncError(error);
      if (!isRetryableSyncClass(errorClass) || attempt >= options.maxRetries) throw error;
      const delayMs = retryDelayMs(attempt, error, options);
      options.onRetry?.({ attempt, delayMs, error, errorClass });
      await options.sleep(delayMs);
      if (options.shouldStop?.()) throw error;
    }
  }
}
