// A model's success answer made fit for the client library before it reads it. The library
// refuses a whole answer for its usage block alone (a NaN or Infinity literal, a count sent as
// text), losing the tags with it; such counts are recorded as zero instead. A success answer that
// is no JSON at all (a proxy's or a web server's page) fails with a plain error naming the server,
// not with the library's raw parse message.

export class NotJsonAnswerError extends Error {
  /** host[:port] of the server that answered. */
  readonly server: string;

  constructor(server: string) {
    super(`The server ${server} answered with something other than JSON, so there was no model answer to read.`);
    this.name = "NotJsonAnswerError";
    this.server = server;
  }
}

function isNotJsonAnswerError(value: unknown): value is NotJsonAnswerError {
  return value instanceof NotJsonAnswerError;
}

/** A success answer the client library refused as none of its provider's answers, with where it came from. */
function refusedSuccessAnswer(error: unknown): { url: string; body: string } | null {
  if (!(error instanceof Error) || error.name !== "AI_APICallError") return null;
  const { statusCode, url, responseBody } = error as Error & { statusCode?: unknown; url?: unknown; responseBody?: unknown };
  if (typeof statusCode !== "number" || statusCode < 200 || statusCode > 299 || typeof url !== "string") return null;
  return { url, body: typeof responseBody === "string" ? responseBody : "" };
}

/**
 * The server's own sentence when a success answer carries an error in place of an answer (as
 * `{"error": {"message": …}}`, or a response object whose status is "failed"), else null.
 */
export function successAnswerErrorMessage(error: unknown): string | null {
  const refused = refusedSuccessAnswer(error);
  if (refused === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(refused.body);
  } catch {
    return null;
  }
  const said = isRecord(parsed) ? parsed.error : undefined;
  const message = isRecord(said) ? said.message : said;
  return typeof message === "string" && message.trim() !== "" ? message : null;
}

/**
 * The host[:port] of a server whose success answer held no model answer: no JSON at all, or JSON
 * the client library found in no shape of its provider's answers and naming no error (an empty
 * object). Null for any other failure.
 */
export function unreadableAnswerServer(error: unknown): string | null {
  if (isNotJsonAnswerError(error)) return error.server;
  const refused = refusedSuccessAnswer(error);
  if (refused === null || successAnswerErrorMessage(error) !== null) return null;
  try {
    return new URL(refused.url).host;
  } catch {
    return null;
  }
}

/** The TypeErrors fetch threw under a model call: a failed network, which the scheduler retries. */
const networkFailures = new WeakSet<object>();

/** Marks `error`, thrown while the answer was fetched, as the network's failure. */
export function markNetworkFailure(error: unknown): void {
  if (error instanceof TypeError) networkFailures.add(error);
}

/**
 * Any other TypeError out of a model call is the client library failing to read an answer that
 * came whole (as one reading an empty object where its provider's answer should be): no network
 * failed, so it reads as an unexpected answer, not as a failure to retry.
 */
export class UnreadableAnswerError extends Error {
  constructor(cause: TypeError) {
    super(`The model's answer could not be read: ${cause.message}`, { cause });
    this.name = "UnreadableAnswerError";
  }
}

export function unreadableAnswerOf(error: unknown): UnreadableAnswerError | null {
  return error instanceof TypeError && !networkFailures.has(error) ? new UnreadableAnswerError(error) : null;
}

/** The service declined to describe the picture: its safety filter stopped the answer, or the model refused. */
export class AnswerDeclinedError extends Error {
  constructor() {
    super("The AI service declined to answer for this picture (a safety filter or the model's refusal). Nothing was stored.");
    this.name = "AnswerDeclinedError";
  }
}

/** The answer stopped at the output limit before it was whole. */
export class AnswerCutOffError extends Error {
  constructor() {
    super("The model's answer stopped at its output limit before it was complete. Nothing was stored.");
    this.name = "AnswerCutOffError";
  }
}

export const isAnswerDeclinedError = (value: unknown): value is AnswerDeclinedError => value instanceof AnswerDeclinedError;

/** An answer cut at its limit by the server, or found longer than the limit allows (named, as the model handles make it). */
export const isAnswerCutOffError = (value: unknown): boolean =>
  value instanceof AnswerCutOffError || (value instanceof Error && value.name === "AnswerTooLongError");

/**
 * What an answer that ended for `finishReason` (the client library's unified reason) amounts to:
 * a filtered or refused answer is declined whatever text came with it; one stopped at the length
 * limit is cut off unless its text already read as a `whole` answer. Null for any other ending.
 */
export function unfinishedAnswerError(finishReason: unknown, whole: boolean): Error | null {
  if (finishReason === "content-filter") return new AnswerDeclinedError();
  if (finishReason === "length" && !whole) return new AnswerCutOffError();
  return null;
}

/** The usage blocks of the answers the clients read: OpenAI's and Anthropic's, and Gemini's. */
const USAGE_KEYS = ["usage", "usageMetadata"] as const;

/** Members of a usage block that hold a count (input_tokens, promptTokenCount, web_search_requests…). */
const COUNT_KEY = /tokens?$|count$|requests$/i;

const NON_FINITE_LITERAL = /^(?:NaN|-?Infinity)/;

/**
 * The text with every NaN, Infinity and -Infinity literal outside a string read as null: the
 * literals a server's JSON writer lets through, which JSON itself does not have.
 */
function nullNonFiniteLiterals(text: string): string {
  const parts: string[] = [];
  let start = 0;
  let inString = false;
  for (let i = 0; i < text.length; i += 1) {
    const char = text[i];
    if (inString) {
      if (char === "\\") i += 1;
      else if (char === '"') inString = false;
    } else if (char === '"') {
      inString = true;
    } else if (char === "N" || char === "I" || char === "-") {
      const literal = NON_FINITE_LITERAL.exec(text.slice(i, i + 9))?.[0];
      if (literal) {
        parts.push(text.slice(start, i), "null");
        i += literal.length - 1;
        start = i + 1;
      }
    }
  }
  parts.push(text.slice(start));
  return parts.join("");
}

/** How deep counts are looked for: the providers' blocks nest their details two levels down. */
const MAX_USAGE_DEPTH = 3;

/** Every count of a usage block that is not a finite number set to 0; true when any was. */
function zeroUnreadableCounts(block: Record<string, unknown>, depth = 1): boolean {
  let changed = false;
  for (const [key, value] of Object.entries(block)) {
    if (typeof value === "object" && value !== null) {
      if (depth >= MAX_USAGE_DEPTH) continue;
      const nested: unknown[] = Array.isArray(value) ? value : [value];
      for (const item of nested) {
        if (isRecord(item) && zeroUnreadableCounts(item, depth + 1)) changed = true;
      }
    } else if (COUNT_KEY.test(key) && !(typeof value === "number" && Number.isFinite(value))) {
      block[key] = 0;
      changed = true;
    }
  }
  return changed;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * The answer text the client library is given: the same text when it reads as it is, else the
 * answer with its non-finite literals and unreadable counts mended. Throws NotJsonAnswerError
 * when the text is no JSON object at all.
 */
export function readableAnswerText(text: string, server: string): string {
  let parsed: unknown;
  let mended = false;
  try {
    parsed = JSON.parse(text);
  } catch {
    try {
      parsed = JSON.parse(nullNonFiniteLiterals(text));
      mended = true;
    } catch {
      throw new NotJsonAnswerError(server);
    }
  }
  if (!isRecord(parsed)) throw new NotJsonAnswerError(server);
  for (const key of USAGE_KEYS) {
    if (!Object.hasOwn(parsed, key) || parsed[key] === null) continue;
    const block = parsed[key];
    if (!isRecord(block)) {
      // Not a block at all: counted as nothing used, in the names each client requires.
      parsed[key] = key === "usage" ? { input_tokens: 0, output_tokens: 0 } : {};
      mended = true;
    } else if (zeroUnreadableCounts(block)) {
      mended = true;
    }
  }
  return mended ? JSON.stringify(parsed) : text;
}
