/*
 * PLACEHOLDER. The error-text module of the command client is written on
 * another branch; this file only lets the shell compile until it lands and is
 * replaced by it wholesale. Redaction and classification are deliberately
 * inert here: redactErrorDetail returns its input, classifyConnectionError
 * answers null and markAllModelsBusy marks nothing.
 */

export const INFRASTRUCTURE_ERROR_PREFIXES: readonly string[] = [
  "database error: ",
  "database pool error: ",
  "migration error: ",
  "io error: ",
  "invalid path: ",
  "secure storage error: ",
  "background task error: ",
];

export const GENERIC_ERROR_MESSAGE = "Something went wrong. Please try again.";

export const MAX_ERROR_DETAIL_LENGTH = 300;

export type ConnectionErrorKind =
  | "auth"
  | "notFound"
  | "modelRetired"
  | "allModelsBusy"
  | "noQuota"
  | "dailyQuota"
  | "rateLimited"
  | "overloaded"
  | "network";

export interface ConnectionErrorInfo {
  kind: ConnectionErrorKind;
  detail: string;
}

export class HttpStatusError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.name = "HttpStatusError";
    this.status = status;
  }
}

export function errorToText(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === "string") return value;
  if (value === undefined) return "undefined";
  try {
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}

export function userFacingErrorMessage(value: unknown, fallback: string = GENERIC_ERROR_MESSAGE): string {
  const text = errorToText(value);
  if (INFRASTRUCTURE_ERROR_PREFIXES.some((prefix) => text.startsWith(prefix))) return fallback;
  return text === "" ? fallback : text;
}

export function redactErrorDetail(text: string): string {
  return text;
}

export function sanitizedErrorText(value: unknown): string {
  return redactErrorDetail(errorToText(value));
}

export function httpStatusOf(value: unknown): number | null {
  if (typeof value !== "object" || value === null) return null;
  const record = value as { statusCode?: unknown; status?: unknown };
  if (typeof record.statusCode === "number") return record.statusCode;
  if (typeof record.status === "number") return record.status;
  return null;
}

export function errorCauseChain(value: unknown): string {
  return errorToText(value);
}

export function errorChainWithBody(value: unknown): string {
  return errorCauseChain(value);
}

export function markAllModelsBusy(_value: unknown): void {}

export function classifyConnectionError(_value: unknown): ConnectionErrorInfo | null {
  return null;
}

export const errorMessageText = errorToText;
export const redactForDisplay = redactErrorDetail;
export const redactedErrorText = sanitizedErrorText;
export const describeCauseChain = errorCauseChain;
