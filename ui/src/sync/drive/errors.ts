// Failures of the drive client and the sign-in; each error's name is its class name.

export class SyncHttpError extends Error {
  override name = "SyncHttpError";
  constructor(
    label: string,
    readonly status: number,
    readonly reason: string | null,
    readonly retryAfterSeconds: number | null,
  ) {
    super(`${label} failed: ${status}`);
  }
}

/** The drive answered that the object is not there (any more). */
export const isNotFoundError = (error: unknown): boolean =>
  error instanceof Error && error.name === "SyncHttpError" && (error as { status?: unknown }).status === 404;

/** The token endpoint refused a request; `oauthError` is the answer's "error" field when it has one. */
export class TokenEndpointError extends Error {
  override name = "TokenEndpointError";
  constructor(
    readonly status: number,
    readonly oauthError: string | null,
    body: string,
  ) {
    super(`Google token endpoint returned ${status}: ${body}`);
  }
}

/**
 * The stored sign-in no longer gives access tokens: it expired, or the user revoked the app's
 * access. Only connecting again mends it; this device's sync progress stays.
 */
export class SignInExpiredError extends Error {
  override name = "SignInExpiredError";
  readonly errorClass = "auth" as const;
  constructor() {
    super("The drive sign-in has expired or was revoked. Connect again to carry on; this device's sync progress is kept.");
  }
}

export class SignInTimeoutError extends Error {
  override name = "SignInTimeoutError";
  constructor() {
    super("Sign-in timed out — please try connecting again.");
  }
}

export class SignInDeniedError extends Error {
  override name = "SignInDeniedError";
  constructor(readonly providerError: string) {
    super(`The provider denied the request: ${providerError}`);
  }
}

export class SignInNetworkError extends Error {
  override name = "SignInNetworkError";
  constructor(detail: string) {
    super(`Could not reach the sign-in service: ${detail}`);
  }
}

export const SIGN_IN_STATE_MISMATCH = "Sign-in callback was missing a code or had a mismatched state.";
export const NO_REFRESH_TOKEN = "The provider did not return a refresh token — try disconnecting and reconnecting.";
