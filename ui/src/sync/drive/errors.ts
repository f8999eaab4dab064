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
