/*
 * What the user is shown when something fails. The classification and
 * redaction live in the command client's error-text module; the shell only
 * names them for its own callers and adds the fallback sentences and the
 * translated connection-error texts.
 */
import { interpolate, type UiTexts } from "../../i18n";
import { SECURE_STORAGE_LOCKED_PREFIX, SecureStorageUnlockStore } from "../../ipc/secureStorage";
import {
  INFRASTRUCTURE_ERROR_PREFIXES,
  classifyConnectionError,
  member,
  sanitizedErrorText,
  type ConnectionErrorInfo,
  type ConnectionErrorKind,
} from "../../ipc/errorTexts";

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

type BackendKind = Exclude<keyof UiTexts["backendErrors"], "generic" | "withAction" | "withDetail" | "notAnImage">;

/** The sentence that stands for each infrastructure failure of the back end. */
const INFRASTRUCTURE_KINDS: Record<(typeof INFRASTRUCTURE_ERROR_PREFIXES)[number], BackendKind> = {
  "database error: ": "database",
  "database pool error: ": "databasePool",
  "migration error: ": "migration",
  "io error: ": "io",
  "invalid path: ": "invalidPath",
  "secure storage error: ": "secureStorage",
  "background task error: ": "backgroundTask",
};

const INVALID_INPUT_PREFIX = "invalid input: ";
const NOT_FOUND_PREFIX = "not found: ";
const IMPORT_CANCELLED = "import cancelled";
/** The import's refusal of a file that does not decode: `invalid input: "<file>" is not an image: …`. */
const NOT_AN_IMAGE = /^invalid input: "(.*)" is not an image: /s;

/** A thrown value's message: an error's (or error-like record's) message, a thrown text, else nothing. */
function thrownMessage(error: unknown): string {
  if (typeof error === "string") return error;
  const message = member(error, "message");
  return typeof message === "string" ? message : "";
}

/** Whether the desktop has no keyring at all, as the first unlock found. */
export function secureStorageMissing(): boolean {
  return SecureStorageUnlockStore.getSnapshot().status === "unavailable";
}

/**
 * The sentence for a back-end failure's kind in the interface language, or null for a text that
 * carries no back-end prefix. The back end's own words after the prefix are for logs and reports.
 */
function backendReason(texts: UiTexts, message: string): string | null {
  const notAnImage = NOT_AN_IMAGE.exec(message);
  if (notAnImage) return interpolate(texts.backendErrors.notAnImage, { name: notAnImage[1]! });
  // A refused input or a missing item keeps the back end's words after its kind: they say which
  // value or item (a folder past the nesting limit, a template's damaged tags), as no kind can.
  for (const [prefix, kind] of [
    [INVALID_INPUT_PREFIX, texts.backendErrors.invalidInput],
    [NOT_FOUND_PREFIX, texts.backendErrors.notFound],
  ] as const) {
    if (!message.startsWith(prefix)) continue;
    const detail = message.slice(prefix.length).trim();
    return detail === "" ? kind : interpolate(texts.backendErrors.withDetail, { reason: kind, detail });
  }
  if (message.startsWith(SECURE_STORAGE_LOCKED_PREFIX)) return texts.secureStorage.canceled;
  if (message === IMPORT_CANCELLED) return texts.imageToasts.importCancelled;
  const prefix = INFRASTRUCTURE_ERROR_PREFIXES.find((candidate) => message.startsWith(candidate));
  if (prefix === undefined) return null;
  // Without a keyring no retry helps: the sentence says what to install instead.
  if (prefix === "secure storage error: " && secureStorageMissing()) return texts.secureStorage.missing;
  return texts.backendErrors[INFRASTRUCTURE_KINDS[prefix]];
}

/**
 * What a failure notice says in the interface language. A back-end failure ("database error: …",
 * "invalid input: …") reads as the action that failed followed by a sentence on its kind; its
 * raw text stays on the error, which the command client and the data cache report as it is. Any
 * other message is shown as it is; without one, the action or the generic sentence.
 */
export function failureMessage(texts: UiTexts, error: unknown, action?: string): string {
  const message = thrownMessage(error);
  const reason = backendReason(texts, message);
  if (reason !== null) return action === undefined ? reason : interpolate(texts.backendErrors.withAction, { action, reason });
  if (message.trim() !== "") return message;
  return action ?? texts.backendErrors.generic;
}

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

/**
 * The short sentence for a failure in the interface language: its kind's, or, for a model the
 * service does not know, one naming the model with the server's own sentence where it gave one.
 * A refused key on a desktop without a keyring says that no key can be kept there at all.
 */
export function connectionErrorText(texts: UiTexts, failure: ConnectionErrorKind | "other" | ConnectionErrorInfo): string {
  const t = texts.connectionErrors;
  if ((typeof failure === "string" ? failure : failure.kind) === "auth" && secureStorageMissing()) return t.authNoKeyring;
  if (typeof failure === "string") return failure === "other" ? t.failed : t[failure];
  if (failure.kind !== "modelRetired" || failure.model === undefined) return t[failure.kind];
  const reason = interpolate(t.modelNotFound, { model: failure.model });
  return failure.said === undefined ? reason : interpolate(t.serverSaid, { reason, message: failure.said });
}
