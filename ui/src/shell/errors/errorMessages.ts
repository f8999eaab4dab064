/*
 * What the user is shown when something fails. The classification and
 * redaction live in the command client's error-text module; the shell only
 * names them for its own callers and adds the fallback sentences and the
 * translated connection-error texts.
 */
import type { UiTexts } from "../../i18n";
import { classifyConnectionError, sanitizedErrorText, type ConnectionErrorKind } from "../../ipc/errorTexts";

export {
  INFRASTRUCTURE_ERROR_PREFIXES,
  classifyConnectionError,
  describeCauseChain,
  errorMessageText,
  markAllModelsBusy,
  redactForDisplay,
  redactedErrorText,
  userFacingErrorMessage,
  type ConnectionErrorInfo,
  type ConnectionErrorKind,
} from "../../ipc/errorTexts";

/** Shown by a view's fallback in place of an infrastructure or empty message. */
export const VIEW_ERROR_FALLBACK = "An unexpected error occurred while showing this view.";

/** Shown by the full-window fallback in place of an infrastructure or empty message. */
export const APP_ERROR_FALLBACK = "An unexpected error occurred and this view couldn't be displayed.";

/** A connection test's answer for a failure; "other" when no kind applies. */
export interface ConnectionTestFailure {
  status: "error";
  kind: ConnectionErrorKind | "other";
  detail: string;
}

export function connectionTestFailure(failure: unknown): ConnectionTestFailure {
  const info = classifyConnectionError(failure);
  if (info) return { status: "error", kind: info.kind, detail: info.detail };
  return { status: "error", kind: "other", detail: sanitizedErrorText(failure) };
}

/** The short sentence for a failure kind in the interface language. */
export function connectionErrorText(texts: UiTexts, kind: ConnectionErrorKind | "other"): string {
  return kind === "other" ? texts.connectionErrors.failed : texts.connectionErrors[kind];
}
