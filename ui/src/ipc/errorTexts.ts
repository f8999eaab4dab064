// Turning any thrown value into text: what users may see, what logs may keep, and which kind
// of failure a call to a model provider met. Every area uses this one module; nothing here
// throws (apart from constructing an HttpStatusError, which is an error value).

/** Message prefixes of back-end failures the user cannot act on; shown as a generic sentence. */
export const INFRASTRUCTURE_ERROR_PREFIXES = [
  "database error: ",
  "database pool error: ",
  "migration error: ",
  "io error: ",
  "invalid path: ",
  "secure storage error: ",
  "background task error: ",
] as const;

export const GENERIC_ERROR_MESSAGE = "Something went wrong. Please try again.";

/** Longest detail kept, in UTF-16 code units. */
export const MAX_ERROR_DETAIL_LENGTH = 300;

export const TRUNCATION_MARK = "… (truncated)";

/** The text cut to `limit` UTF-16 units, marked when anything was cut. */
export function cutText(text: string, limit: number): string {
  return text.length <= limit ? text : text.slice(0, limit) + TRUNCATION_MARK;
}

// Pieces shared by the display redaction below and the report redaction further down.
const HOME_FOLDER = String.raw`\/Users\/|\/home\/|[A-Za-z]:\\Users\\`;
const OPENAI_KEY_PREFIX = "sk-";
const GOOGLE_KEY_PREFIX = "AIza";
const KEY_TAIL = "[A-Za-z0-9_-]{10,}";

/**
 * A user's home path: /Users/<name>, /home/<name> or X:\Users\<name>, then optionally the rest
 * of the path up to white space, a quote, < or >. The name itself also stops at a quote, < or
 * >, so a quoted path keeps its closing quote.
 */
export const HOME_PATH_PATTERN = new RegExp(String.raw`(?:${HOME_FOLDER})[^\s/\\"'<>]+(?:[/\\][^\s"'<>]*)?`, "g");

/** Whole-word secret keys: the "sk-" form (OpenAI, Anthropic) and Google's "AIza" form. */
export const API_KEY_PATTERN = new RegExp(String.raw`\b(?:${OPENAI_KEY_PREFIX}|${GOOGLE_KEY_PREFIX})${KEY_TAIL}\b`, "g");

export const BEARER_TOKEN_PATTERN = /\bBearer\s+[A-Za-z0-9._-]+/gi;

export const MODEL_RETIRED_PATTERN = /is no longer available|model.{0,60}not found|model_not_found/i;

/** Texts of failures to reach a server at all, as browsers and runtimes word them. */
export const NETWORK_ERROR_PATTERNS: readonly RegExp[] = [
  /failed to fetch/i,
  /load failed/i,
  /networkerror/i,
  /network error/i,
  /fetch failed/i,
  /cannot connect to api/i,
  /econnrefused|connection refused/i,
  /enotfound|getaddrinfo/i,
  /econnreset|connection reset/i,
  /timed? ?out|timeouterror|signal timed out/i,
  /could not connect|couldn't connect|unable to connect/i,
];

export type ConnectionErrorKind =
  "auth" | "notFound" | "modelRetired" | "allModelsBusy" | "billing" | "noQuota" | "dailyQuota" | "rateLimited" | "overloaded" | "network";

/** A refused key, wherever the provider says so: its reason code or its words, not only 401/403. */
export const AUTH_REASON_PATTERN = /API_KEY_INVALID|invalid_api_key|authentication_error|api key not valid/i;

/**
 * An account with no credit or a spent budget, in each provider's words: OpenAI's codes, Anthropic's
 * billing_error, spend limits and low balance, Gemini's depleted prepay credits and the billing
 * precondition. The status may be 429 like a rate limit, but waiting does not help: only a change
 * of plan or billing does.
 */
export const BILLING_PATTERN =
  /insufficient_quota|credit_balance_exhausted|(?:organization|project)_spend_limit_exceeded|organization_usage_limit_exceeded|billing_hard_limit_reached|billing_not_active|billing_error|enforced_spend_limit_reached|credit balance is too low|credits? (?:balance )?(?:are|is) depleted|reached your specified (?:workspace )?API usage limits|exceeded its monthly spend(?:ing)? cap|FAILED_PRECONDITION/i;

/**
 * The code fields of an error body that name a billing state: a spend or usage limit, a spent
 * credit balance, a quota bought out. Anthropic answers its contract's limit as a rate_limit_error
 * whose details carry the code; the message alone does not say so.
 */
const BILLING_CODE = /spend_limit|usage_limit|credit_balance|insufficient_quota|billing/i;

/** Payment Required: a billing state whatever the body says. */
const PAYMENT_REQUIRED = 402;

export interface ConnectionErrorInfo {
  kind: ConnectionErrorKind;
  /** The redacted cause chain. */
  detail: string;
  /** For a model the service does not know: that model, when the answer or the request names it. */
  model?: string;
  /** The server's own sentence about it, redacted, when it said more than the model's name. */
  said?: string;
}

/** An HTTP failure that keeps its status for classification. */
export class HttpStatusError extends Error {
  readonly status: number;

  constructor(status: number, message: string) {
    super(message);
    this.name = "HttpStatusError";
    this.status = status;
  }
}

// String() throws for values without a usable conversion (Object.create(null), a throwing
// toString); the fallback never does.
export function plainText(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

// A member read that survives throwing getters and proxies.
export function member(value: unknown, key: string): unknown {
  if ((typeof value !== "object" && typeof value !== "function") || value === null) return undefined;
  try {
    return (value as Record<string, unknown>)[key];
  } catch {
    return undefined;
  }
}

export function errorToText(value: unknown): string {
  if (value instanceof Error) return plainText(member(value, "message"));
  if (typeof value === "string") return value;
  if (value === undefined) return "undefined";
  try {
    const json = JSON.stringify(value);
    return json === undefined ? plainText(value) : json;
  } catch {
    return plainText(value);
  }
}

export function userFacingErrorMessage(value: unknown, fallback: string = GENERIC_ERROR_MESSAGE): string {
  const text = errorToText(value);
  if (INFRASTRUCTURE_ERROR_PREFIXES.some((prefix) => text.startsWith(prefix))) return fallback;
  return text === "" ? fallback : text;
}

export function redactErrorDetail(text: string): string {
  const redacted = text
    .replace(HOME_PATH_PATTERN, "<path>")
    .replace(API_KEY_PATTERN, "<redacted-key>")
    .replace(BEARER_TOKEN_PATTERN, "Bearer <redacted-token>");
  return cutText(redacted, MAX_ERROR_DETAIL_LENGTH);
}

// Report redaction: what leaves the machine in an error report. Stricter than the display
// redaction above: more secret forms, and a path runs on through ":" so a stack frame's
// "/home/x/app.js:10:5" loses the whole path.

export const REDACTED = "[REDACTED]";

export interface RedactionRule {
  pattern: RegExp;
  replacement: string;
}

// "At a word boundary": not right after a letter, digit or underscore.
const WORD_START = "(?<![A-Za-z0-9_])";

/** Applied in this order, each to every match. */
export const REDACTION_PATTERNS: readonly RedactionRule[] = [
  { pattern: /data:[a-z]+\/[a-z0-9.+-]+;base64,[a-z0-9+/=_-]+/gi, replacement: `${REDACTED}(data-url)` },
  // The look-behind only skips starts inside a run; any match still starts where its run does.
  { pattern: /(?<![A-Za-z0-9+/])[A-Za-z0-9+/]{200,}={0,2}/g, replacement: `${REDACTED}(base64)` },
  // Echoed model output: only the lead-in and the validator's own message stay.
  { pattern: /(Type validation failed: Value: )[\s\S]*?(?=\.\s*Error message:|$)/g, replacement: `$1${REDACTED}` },
  { pattern: /(JSON parsing failed: Text: )[\s\S]*?(?=\.\s*Error message:|$)/g, replacement: `$1${REDACTED}` },
  { pattern: /(invalid input: )[^\r\n]*/g, replacement: `$1${REDACTED}` },
  { pattern: new RegExp(`${WORD_START}${OPENAI_KEY_PREFIX}${KEY_TAIL}`, "g"), replacement: REDACTED },
  { pattern: new RegExp(`${WORD_START}${GOOGLE_KEY_PREFIX}${KEY_TAIL}`, "g"), replacement: REDACTED },
  { pattern: new RegExp(`${WORD_START}ya29\\.[A-Za-z0-9._-]+`, "g"), replacement: REDACTED },
  { pattern: new RegExp(`${WORD_START}1//[A-Za-z0-9._-]{10,}`, "g"), replacement: REDACTED },
  { pattern: /Bearer\s+[A-Za-z0-9._~+/=-]+/gi, replacement: `Bearer ${REDACTED}` },
  // A JSON Web Token: its header always starts with the encoding of '{"'.
  {
    pattern: new RegExp(`${WORD_START}eyJ[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]*`, "g"),
    replacement: REDACTED,
  },
  { pattern: /([?&]key=)[^&\s"']+/gi, replacement: `$1${REDACTED}` },
  {
    pattern:
      /((?:api[_-]?key|access[_-]?token|refresh[_-]?token|client[_-]?secret|password|passphrase|x-api-key|x-goog-api-key)["']?\s*[:=]\s*["']?)[^\s"'&,}]+/gi,
    replacement: `$1${REDACTED}`,
  },
  { pattern: /(?<![A-Za-z0-9._%+-])[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g, replacement: `${REDACTED}(email)` },
  { pattern: /(?:file|asset):\/\/[^\s"'<>)]*/gi, replacement: `${REDACTED}(path)` },
  {
    pattern: new RegExp(String.raw`(?:${HOME_FOLDER}|[A-Za-z]:\/Users\/)[^\s"'<>):]*`, "g"),
    replacement: `${REDACTED}(path)`,
  },
];

/** Default longest text kept by `redact`, in UTF-16 units. */
export const REDACT_LIMIT = 1000;

/** The text with every secret, address and path of the report rules masked, then cut to `limit`. */
export function redact(text: string, limit: number = REDACT_LIMIT): string {
  let out = text;
  for (const { pattern, replacement } of REDACTION_PATTERNS) out = out.replace(pattern, replacement);
  return cutText(out, limit);
}

/** An error as "name: message"; any other value as `errorToText` gives it. */
export function describeError(value: unknown): string {
  if (value instanceof Error) return `${plainText(member(value, "name"))}: ${plainText(member(value, "message"))}`;
  return errorToText(value);
}

export function sanitizedErrorText(value: unknown): string {
  return redactErrorDetail(errorToText(value));
}

export function httpStatusOf(value: unknown): number | null {
  if (typeof value !== "object" || value === null) return null;
  const statusCode = member(value, "statusCode");
  if (typeof statusCode === "number") return statusCode;
  const status = member(value, "status");
  return typeof status === "number" ? status : null;
}

const MAX_CAUSE_LINKS = 4;

/**
 * Names of the errors of a success answer that could not be used: the model library's for an
 * answer that was not JSON or missed the output schema (their text quotes the model's words),
 * and ours for an answer that was no JSON at all. None says how the call went.
 */
const MODEL_ANSWER_ERROR_NAMES: ReadonlySet<string> = new Set([
  "AI_NoObjectGeneratedError",
  "AI_TypeValidationError",
  "AI_JSONParseError",
  "NotJsonAnswerError",
]);

/** An error of the model's answer, not of the call: it has no connection class. */
export function isModelAnswerError(value: unknown): boolean {
  const name = member(value, "name");
  return typeof name === "string" && MODEL_ANSWER_ERROR_NAMES.has(name);
}

function causeLinks(value: unknown, stopAtAnswer: boolean): string[] {
  const links: string[] = [];
  let current = value;
  while (current && links.length < MAX_CAUSE_LINKS) {
    if (stopAtAnswer && isModelAnswerError(current)) break;
    if (current instanceof Error) {
      links.push(describeError(current));
      current = member(current, "cause");
    } else {
      links.push(plainText(current));
      break;
    }
  }
  return links;
}

export function errorCauseChain(value: unknown): string {
  return causeLinks(value, false).join(" <- ");
}

/**
 * The body of a failed answer. A success status's body is the answer itself (one the client could
 * not read), so it says nothing of why the call failed.
 */
export function errorResponseBody(value: unknown): string {
  const body = member(value, "responseBody");
  const status = httpStatusOf(value);
  return typeof body === "string" && (status === null || status >= 400) ? body : "";
}

export function errorChainWithBody(value: unknown): string {
  return `${errorCauseChain(value)}\n${errorResponseBody(value)}`;
}

/**
 * What the service said of a failed call: the cause chain up to any link that quotes the model's
 * answer, then the error body.
 */
function serviceTexts(value: unknown): { chain: string; full: string } {
  const chain = causeLinks(value, true).join(" <- ");
  return { chain, full: `${chain}\n${errorResponseBody(value)}` };
}

// Failures thrown after every model tried was busy; weak, so a mark keeps no error alive.
const allModelsBusyMarks = new WeakSet<object>();

export function markAllModelsBusy(value: unknown): void {
  if ((typeof value === "object" && value !== null) || typeof value === "function") {
    allModelsBusyMarks.add(value as object);
  }
}

function isMarkedAllModelsBusy(value: unknown): boolean {
  return ((typeof value === "object" && value !== null) || typeof value === "function") && allModelsBusyMarks.has(value as object);
}

/** The error body of a failed answer read as JSON, or null. */
function errorBodyJson(value: unknown): unknown {
  const body = errorResponseBody(value);
  if (body === "") return null;
  try {
    return JSON.parse(body) as unknown;
  } catch {
    return null;
  }
}

/** The error object of a provider's error body ({error: {...}}), or the body itself. */
function errorObjectOf(body: unknown): unknown {
  const inner = member(body, "error");
  return typeof inner === "object" && inner !== null ? inner : body;
}

/**
 * The code fields of a failed answer's error body, in every provider's shape: code, type and
 * status, Anthropic's details.error_code, and the reasons of Google's details list.
 */
function errorCodeFields(value: unknown): string[] {
  const error = errorObjectOf(errorBodyJson(value));
  const details = member(error, "details");
  const fields = [member(error, "code"), member(error, "type"), member(error, "status"), member(details, "error_code")];
  if (Array.isArray(details)) for (const detail of details) fields.push(member(detail, "reason"));
  return fields.filter((field): field is string => typeof field === "string");
}

export function isBillingError(value: unknown): boolean {
  return (
    httpStatusOf(value) === PAYMENT_REQUIRED ||
    errorCodeFields(value).some((code) => BILLING_CODE.test(code)) ||
    BILLING_PATTERN.test(serviceTexts(value).full)
  );
}

/** The message a failed answer's error body carries, in the usual shapes; null without one. */
export function serverMessageOf(value: unknown): string | null {
  const body = errorBodyJson(value);
  const error = member(body, "error");
  for (const text of [member(error, "message"), member(body, "message"), member(body, "detail"), error]) {
    if (typeof text === "string" && text.trim() !== "") return text.trim();
  }
  return null;
}

// How services name a model they do not know: Anthropic's "model: <id>", Gemini's "models/<id>
// is not found", and "The model `<id>` does not exist" or 'model "<id>" not found' of OpenAI's
// API, the servers that copy it and the local model server.
const UNKNOWN_MODEL_PATTERNS: readonly RegExp[] = [
  /^model:\s*(\S+)$/,
  /\bmodels\/([\w.:-]+) is not found/,
  /\bmodel [`'"“]?([^\s`'"”]+?)[`'"”]? (?:does not exist|(?:is )?not found)/i,
];

/** The model a failed call asked for, from its request body or a Gemini path. */
function requestedModelOf(value: unknown): string | undefined {
  const model = member(member(value, "requestBodyValues"), "model");
  if (typeof model === "string" && model !== "") return model;
  const url = member(value, "url");
  const inPath = typeof url === "string" ? /\/models\/([^/:?]+):/.exec(url)?.[1] : undefined;
  return inPath === undefined ? undefined : decodeURIComponent(inPath);
}

/**
 * What a 404 says of a model the service does not know, or null when it is about something else
 * (a wrong address). The model comes from the server's words, else from the request.
 */
function unknownModelOf(value: unknown, full: string): Pick<ConnectionErrorInfo, "model" | "said"> | null {
  const message = serverMessageOf(value);
  let model: string | undefined;
  for (const pattern of UNKNOWN_MODEL_PATTERNS) {
    model = pattern.exec(message ?? full)?.[1];
    if (model !== undefined) break;
  }
  const coded = errorCodeFields(value).includes("model_not_found");
  if (model === undefined && !coded && !MODEL_RETIRED_PATTERN.test(full)) return null;
  model ??= requestedModelOf(value);
  const said = message === null || /^model:\s*\S+$/.test(message) ? undefined : redactErrorDetail(message);
  return { ...(model !== undefined && { model }), ...(said !== undefined && { said }) };
}

/**
 * The kind of a failed call, from its status and what the service said (never from a model's
 * answer, which a failure may quote: an answer off the schema has no kind).
 */
export function classifyConnectionError(value: unknown): ConnectionErrorInfo | null {
  if (isModelAnswerError(value)) return null;
  const detail = redactErrorDetail(errorCauseChain(value));
  const status = httpStatusOf(value);
  if (status !== null && status < 400) return null;
  const texts = serviceTexts(value);
  const chain = texts.chain;
  const full = () => texts.full;
  const answer = (kind: ConnectionErrorKind): ConnectionErrorInfo => ({ kind, detail });

  if (status === 401 || status === 403 || /\b(401|403)\b|unauthori[sz]ed|forbidden/i.test(chain) || AUTH_REASON_PATTERN.test(full())) {
    return answer("auth");
  }
  if (status === 404 || /\b404\b/.test(chain)) {
    const unknown = unknownModelOf(value, full());
    return unknown === null ? answer("notFound") : { ...answer("modelRetired"), ...unknown };
  }
  if (isMarkedAllModelsBusy(value)) return answer("allModelsBusy");
  if (isBillingError(value)) return answer("billing");
  if ((status === 429 || /\b429\b|resource_exhausted/i.test(chain)) && /\blimit:\s*0\b/.test(full())) {
    return answer("noQuota");
  }
  if (status === 429 || /\b429\b|too many requests|resource_exhausted/i.test(chain)) {
    return answer(/PerDay/i.test(full()) ? "dailyQuota" : "rateLimited");
  }
  if (status === 503 || status === 529 || /\b(503|529)\b|\bunavailable\b|overloaded|high demand/i.test(chain)) {
    return answer("overloaded");
  }
  if (status === null && NETWORK_ERROR_PATTERNS.some((pattern) => pattern.test(chain))) {
    return answer("network");
  }
  return null;
}

// The shell's screens name the same helpers in their own words.
export const errorMessageText = errorToText;
export const redactForDisplay = redactErrorDetail;
export const redactedErrorText = sanitizedErrorText;
export const describeCauseChain = errorCauseChain;
export const NETWORK_FAILURE_PATTERNS = NETWORK_ERROR_PATTERNS;
