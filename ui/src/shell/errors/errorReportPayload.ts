// What an error report is made of: the one-line summary of a failure, its details, the
// device line, and metadata shrunk to a fixed budget with every text redacted. Pure
// functions; the reporter decides when they run.
import { REDACTED, describeError, httpStatusOf, member, plainText, redact } from "../../ipc/errorTexts";

/** The error name the model-provider client gives a failed HTTP call. */
export const MODEL_API_CALL_ERROR_NAME = "AI_APICallError";

export const SUMMARY_LINE_LIMIT = 160;
export const MAX_CAUSES = 3;
export const METADATA_TEXT_LIMIT = 500;
export const WIDE_METADATA_TEXT_LIMIT = 2000;
export const METADATA_BUDGET = 6000;
export const METADATA_DEPTH_LIMIT = 4;
export const METADATA_LIST_ITEMS = 20;

/**
 * Top-level keys whose texts may run to the wide limit while the budget allows. A manual
 * report's own text is among them: the user wrote it to be read whole.
 */
export const WIDE_METADATA_KEYS: ReadonlySet<string> = new Set([
  "apiErrorDetails",
  "errorMessage",
  "errorStack",
  "componentStack",
  "userReport",
]);

/** Keys whose values never leave the machine, whatever they hold. */
export const SENSITIVE_KEY_PATTERN =
  /api[_-]?key|token|secret|password|passphrase|prompt|authorization|cookie|email|description|image[_-]?(?:bytes|data)/i;

export type Metadata = Record<string, unknown>;

function isObject(value: unknown): value is object {
  return typeof value === "object" && value !== null;
}

function isModelApiCallError(value: unknown): boolean {
  return member(value, "name") === MODEL_API_CALL_ERROR_NAME && typeof member(value, "message") === "string";
}

function firstLine(text: string): string {
  const line = text.split("\n", 1)[0].trim();
  if (line.length <= SUMMARY_LINE_LIMIT) return line;
  return line.slice(0, SUMMARY_LINE_LIMIT).trimEnd() + "...";
}

/** "[name] first line" for an error; undefined for any other value. */
export function summarizeError(value: unknown): string | undefined {
  if (isModelApiCallError(value)) {
    const status = member(value, "statusCode");
    const head = typeof status === "number" ? `${MODEL_API_CALL_ERROR_NAME} ${status}` : MODEL_API_CALL_ERROR_NAME;
    return `[${head}] ${firstLine(member(value, "message") as string)}`;
  }
  if (!(value instanceof Error)) return undefined;
  const name = plainText(member(value, "name"));
  const line = firstLine(plainText(member(value, "message")));
  return line === "" ? `[${name}]` : `[${name}] ${line}`;
}

// Origin and path only: a query may carry a key.
function urlWithoutQuery(url: string): string {
  try {
    const parsed = new URL(url);
    return `${parsed.protocol}//${parsed.host}${parsed.pathname}`;
  } catch {
    return url.split(/[?#]/, 1)[0];
  }
}

/** The failure's name, status, cause chain and, for a provider call, its request details. */
export function collectErrorDetails(value: unknown): Metadata {
  if (!isObject(value)) return {};
  const details: Metadata = {};
  const name = member(value, "name");
  if (typeof name === "string") details.errorName = name;
  const status = httpStatusOf(value);
  if (status !== null) details.statusCode = status;

  const causes: string[] = [];
  let cause = member(value, "cause");
  while (cause !== undefined && cause !== null && causes.length < MAX_CAUSES) {
    causes.push(describeError(cause));
    cause = member(cause, "cause");
  }
  if (causes.length > 0) details.causes = causes;

  if (isModelApiCallError(value)) {
    const api: Metadata = { message: member(value, "message") };
    const statusCode = member(value, "statusCode");
    if (typeof statusCode === "number") api.statusCode = statusCode;
    const url = member(value, "url");
    if (typeof url === "string") api.url = urlWithoutQuery(url);
    const body = member(value, "responseBody");
    if (typeof body === "string" && body !== "") api.responseBody = body;
    const apiCause = member(value, "cause");
    if (apiCause !== undefined && apiCause !== null) api.cause = describeError(apiCause);
    details.apiErrorDetails = api;
  }
  return details;
}

function isBinary(value: unknown): boolean {
  return ArrayBuffer.isView(value) || value instanceof ArrayBuffer;
}

function sanitizeValue(value: unknown, depth: number, limit: number): unknown {
  if (value === null || value === undefined) return null;
  if (typeof value === "string") return redact(value, limit);
  if (typeof value === "number" || typeof value === "boolean") return value;
  if (typeof value === "bigint") return value.toString();
  if (isBinary(value)) return `${REDACTED}(binary)`;
  if (depth >= METADATA_DEPTH_LIMIT) return "[depth limit]";
  if (Array.isArray(value)) {
    return value.slice(0, METADATA_LIST_ITEMS).map((item) => sanitizeValue(item, depth + 1, limit));
  }
  if (value instanceof Error) return redact(describeError(value), limit);
  if (isObject(value)) return sanitizeObject(value, depth + 1, () => limit);
  return null;
}

function sanitizeObject(object: object, depth: number, limitFor: (key: string) => number): Metadata {
  const out: Metadata = {};
  for (const key of Object.keys(object)) {
    out[key] = SENSITIVE_KEY_PATTERN.test(key) ? REDACTED : sanitizeValue(member(object, key), depth, limitFor(key));
  }
  return out;
}

const jsonLength = (value: unknown) => JSON.stringify(value).length;

/**
 * The metadata as it may be sent: sensitive keys masked, texts redacted and cut, depth and
 * lists bounded, and the JSON text within the budget (marked `metadataTruncated` when shrunk).
 */
export function sanitizeMetadata(metadata: Metadata): Metadata {
  const wide = sanitizeObject(metadata, 0, (key) => (WIDE_METADATA_KEYS.has(key) ? WIDE_METADATA_TEXT_LIMIT : METADATA_TEXT_LIMIT));
  if (jsonLength(wide) <= METADATA_BUDGET) return wide;

  const narrow = { ...sanitizeObject(metadata, 0, () => METADATA_TEXT_LIMIT), metadataTruncated: true };
  if (jsonLength(narrow) <= METADATA_BUDGET) return narrow;

  const flat: Metadata = { metadataTruncated: true };
  for (const [key, value] of Object.entries(wide)) {
    if (!isObject(value)) flat[key] = value;
  }
  if (jsonLength(flat) <= METADATA_BUDGET) return flat;
  return { metadataTruncated: true };
}

/** The device facts the reporter is given: the runtime information, any field may be missing. */
export interface DeviceContext {
  platform?: string | null;
  osVersion?: string | null;
  arch?: string | null;
  webviewVersion?: string | null;
  totalRamGb?: number | null;
}

const ARCH_NAMES: Record<string, string> = { aarch64: "arm64", x86_64: "x64" };

function present(text: string | null | undefined): text is string {
  return typeof text === "string" && text !== "";
}

// A name's version in a user agent: the name at a word start, a slash, digits and dots.
function productVersion(userAgent: string, names: string): string | undefined {
  return new RegExp(`(?<![A-Za-z0-9_])(?:${names})/([0-9.]+)`).exec(userAgent)?.[1];
}

/** The web view's part of the device line, or undefined when nothing is known. */
export function describeWebView(userAgent: string, webviewVersion: string | null | undefined): string | undefined {
  const chromium = productVersion(userAgent, "Chrome|Chromium");
  const edge = productVersion(userAgent, "Edg");
  if (chromium !== undefined || edge !== undefined) {
    const version = present(webviewVersion) ? webviewVersion : (edge ?? chromium);
    return `WebView2 ${version} (Chromium ${chromium ?? edge})`;
  }
  const webkit = productVersion(userAgent, "AppleWebKit");
  if (webkit !== undefined) {
    return present(webviewVersion) ? `WebKit ${webviewVersion} (AppleWebKit ${webkit})` : `WebKit (AppleWebKit ${webkit})`;
  }
  return present(webviewVersion) ? `webview ${webviewVersion}` : undefined;
}

/** One line: system and architecture · web view · memory. */
export function describeDevice(context: DeviceContext, userAgent: string): string {
  let system = [context.platform, context.osVersion].filter(present).join(" ") || "Unknown OS";
  if (present(context.arch)) system += ` (${ARCH_NAMES[context.arch] ?? context.arch})`;
  const parts = [system];
  const webView = describeWebView(userAgent, context.webviewVersion);
  if (webView !== undefined) parts.push(webView);
  if (typeof context.totalRamGb === "number" && context.totalRamGb !== 0) parts.push(`${context.totalRamGb} GB RAM`);
  return parts.join(" · ");
}
