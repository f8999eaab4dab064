// Which failures of a sync may pass on a second try, and which are worth an error report.
import { captureException, markReportDecided } from "../../shell";
import { SyncHttpError } from "../drive/errors";

export type SyncErrorClass = "rate_limited" | "quota_exceeded" | "auth" | "transient" | "fatal";

const RATE_LIMIT_REASONS = new Set(["rateLimitExceeded", "userRateLimitExceeded", "sharingRateLimitExceeded"]);

const isSyncHttpError = (error: unknown): error is SyncHttpError =>
  error instanceof SyncHttpError ||
  (error instanceof Error && error.name === "SyncHttpError" && typeof (error as SyncHttpError).status === "number");

export function classifySyncError(error: unknown): SyncErrorClass {
  if (isSyncHttpError(error)) {
    const { status, reason } = error;
    if (status === 429 || (status === 403 && reason !== null && RATE_LIMIT_REASONS.has(reason))) return "rate_limited";
    if (status === 507 || (status === 403 && reason === "storageQuotaExceeded")) return "quota_exceeded";
    if (status === 401) return "auth";
    if (status === 408 || status >= 500) return "transient";
    return "fatal";
  }
  if (error instanceof Error && error.name === "SignInExpiredError") return "auth";
  if (error instanceof Error && error.name === "TokenEndpointError") {
    // A refresh the endpoint could not serve may pass later; one it refused needs a new sign-in.
    const status = (error as { status?: unknown }).status;
    return typeof status === "number" && (status === 408 || status === 429 || status >= 500) ? "transient" : "auth";
  }
  // fetch reports a request that could not be sent or got no answer as a TypeError; a stopped
  // request is an AbortError and stays fatal.
  if (error instanceof TypeError) return "transient";
  return "fatal";
}

/** Whether a failure means the drive no longer takes this device's sign-in (a run's own error carries the class). */
export function isSignInLost(error: unknown): boolean {
  if (error === null || error === undefined) return false;
  const own = (error as { errorClass?: unknown }).errorClass;
  return own === "auth" || (own === undefined && classifySyncError(error) === "auth");
}

export function isRetryableSyncClass(errorClass: SyncErrorClass): boolean {
  return errorClass === "rate_limited" || errorClass === "transient";
}

/** Reports a sync failure unless it is one sync keeps from reports; either way the decision is marked on it. */
export function reportSyncFailure(error: unknown, feature: string, provider: string, extra: Record<string, unknown> = {}): boolean {
  markReportDecided(error);
  if (error instanceof Error && error.name === "InsufficientStorageError") return false;
  const own = (error as { errorClass?: unknown } | null)?.errorClass;
  const errorClass = typeof own === "string" ? (own as SyncErrorClass) : classifySyncError(error);
  if (errorClass === "quota_exceeded") return false;
  captureException(error, { source: "sync", feature, provider, errorClass, ...extra });
  return true;
}
