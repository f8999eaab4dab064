// The typed command client: every area reaches the back end through `commands`, takes the
// envelope apart with `unwrapCommandResult`, and so shares one rule for reporting
// infrastructure failures and for noticing a locked keychain.
import { createCommands, type Result, type SecureStorageStatus } from "./bindings";
import { errorToText } from "./errorTexts";
import { noteSecureStorageError, setSecureStorageStatus } from "./secureStorage";
import { invoke } from "./transport";

export type CommandResultEnvelope<T> = Result<T, string>;

/** The back-end failures the user cannot act on and that are worth a report; group 1 is the kind. */
export const BACKEND_ERROR_KIND_PATTERN =
  /^(database error|database pool error|migration error|io error|secure storage error|background task error):/;

export type CaptureException = (error: unknown, metadata?: Record<string, unknown>) => void;

let captureException: CaptureException = () => {};

/**
 * Connects the error reporter. The reporter reads its settings through this client, so it is
 * handed in at boot rather than imported here.
 */
export function setCommandErrorReporter(capture: CaptureException | null): void {
  captureException = capture ?? (() => {});
}

/** A call's answer as an envelope; a failure of the bridge itself (an Error) stays a rejection. */
export async function wrapCommandResult<T>(call: Promise<T>): Promise<CommandResultEnvelope<T>> {
  try {
    return { status: "ok", data: await call };
  } catch (error) {
    if (error instanceof Error) throw error;
    return { status: "error", error: error as string };
  }
}

/** The data of an "ok" envelope; otherwise throws an Error whose message is the error text. */
export function unwrapCommandResult<T>(envelope: CommandResultEnvelope<T>): T {
  if (envelope.status === "ok") return envelope.data;
  const text = typeof envelope.error === "string" ? envelope.error : errorToText(envelope.error);
  const error = new Error(text);
  noteSecureStorageError(text);
  const kind = BACKEND_ERROR_KIND_PATTERN.exec(text);
  if (kind) {
    try {
      captureException(error, { source: "ipc", backendErrorKind: kind[1] });
    } catch {
      // A reporter fault must not replace the command's own error.
    }
  }
  throw error;
}

/** One method per command; the six that cannot fail answer their raw value, the rest an envelope. */
export const commands = createCommands(invoke, wrapCommandResult);

/** Asks for the keychain once and records the answer; a failed call leaves the status alone. */
export async function unlockSecureStorageAndTrack(): Promise<SecureStorageStatus> {
  const status = await commands.unlockSecureStorage();
  setSecureStorageStatus(status);
  return status;
}

/** The banner's retry, recorded the same way. */
export async function retrySecureStorageUnlockAndTrack(): Promise<SecureStorageStatus> {
  const status = await commands.retrySecureStorageUnlock();
  setSecureStorageStatus(status);
  return status;
}
