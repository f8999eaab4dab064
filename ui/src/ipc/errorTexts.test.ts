import { describe, expect, it } from "vitest";
import {
  GENERIC_ERROR_MESSAGE,
  HttpStatusError,
  MAX_ERROR_DETAIL_LENGTH,
  classifyConnectionError,
  describeError,
  errorCauseChain,
  errorChainWithBody,
  errorToText,
  httpStatusOf,
  markAllModelsBusy,
  redact,
  redactErrorDetail,
  sanitizedErrorText,
  userFacingErrorMessage,
} from "./errorTexts";

const withFields = (message: string, fields: Record<string, unknown>, name?: string) => {
  const error = Object.assign(new Error(message), fields);
  if (name) error.name = name;
  return error;
};

const nest = (depth: number): Error => {
  let error: Error | undefined;
  for (let i = depth; i >= 1; i--) error = new Error(`link ${i}`, error ? { cause: error } : undefined);
  return error!;
};

describe("errorToText", () => {
  const cyclic: Record<string, unknown> = { a: 1 };
  cyclic.self = cyclic;
  const bare = Object.create(null) as object;

  it.each<[string, unknown, string]>([
    ["an Error gives its message", new TypeError("boom"), "boom"],
    ["a text gives itself", "plain", "plain"],
    ["undefined", undefined, "undefined"],
    ["null is JSON", null, "null"],
    ["a plain object is JSON", { code: 7, why: "x" }, '{"code":7,"why":"x"}'],
    ["a number is JSON", 42, "42"],
    ["a function has no JSON: its string form", function f() {}, "function f() {}"],
    ["a cycle cannot be JSON: its string form", cyclic, "[object Object]"],
    ["a BigInt cannot be JSON: its string form", 10n, "10"],
    ["no string form at all: the object tag", Object.assign(bare, { self: bare }), "[object Object]"],
  ])("%s", (_, value, expected) => {
    expect(errorToText(value)).toBe(expected);
  });
});

describe("userFacingErrorMessage", () => {
  it.each<[string, unknown, string]>([
    ["database pool failure is hidden", new Error("database pool error: timed out"), GENERIC_ERROR_MESSAGE],
    ["database failure is hidden", "database error: disk I/O error", GENERIC_ERROR_MESSAGE],
    ["migration failure is hidden", new Error("migration error: step 3"), GENERIC_ERROR_MESSAGE],
    ["io failure is hidden", new Error("io error: cannot create /x"), GENERIC_ERROR_MESSAGE],
    ["invalid path is hidden", new Error("invalid path: unknown provider"), GENERIC_ERROR_MESSAGE],
    ["keychain failure is hidden", new Error("secure storage error: dbus"), GENERIC_ERROR_MESSAGE],
    ["task failure is hidden", new Error("background task error: join"), GENERIC_ERROR_MESSAGE],
    ["not found is shown", new Error("not found: persona p1"), "not found: persona p1"],
    ["invalid input is shown", new Error("invalid input: name is empty"), "invalid input: name is empty"],
    ["locked keychain is shown", "secure storage locked: canceled", "secure storage locked: canceled"],
    ["empty message gives the fallback", new Error(""), GENERIC_ERROR_MESSAGE],
    ["a prefix needs its space", new Error("database error:x"), "database error:x"],
    ["a prefix counts only at the start", new Error("oops: database error: x"), "oops: database error: x"],
  ])("%s", (_, value, expected) => {
    expect(userFacingErrorMessage(value)).toBe(expected);
  });

  it("uses the caller's fallback sentence", () => {
    const fallback = "An unexpected error occurred while showing this view.";
    expect(userFacingErrorMessage(new Error("io error: x"), fallback)).toBe(fallback);
    expect(userFacingErrorMessage("", fallback)).toBe(fallback);
  });
});

describe("redactErrorDetail", () => {
  it.each<[string, string, string]>([
    ["a macOS home path up to white space", "open /Users/alice/Library/db.sqlite failed", "open <path> failed"],
    ["a Linux home path, trailing colon kept in the path", "read /home/bob/.config/key.json: denied", "read <path> denied"],
    ["a Windows home path", String.raw`at C:\Users\carol\AppData\x.txt now`, "at <path> now"],
    ["a bare home folder", "cwd=/home/eve", "cwd=<path>"],
    ["the path stops at a double quote", 'file "/Users/dan/a b.txt"', 'file "<path> b.txt"'],
    ["a quoted user folder keeps its closing quote", "'/home/frank' missing", "'<path>' missing"],
    ["the path stops at < and >", "<x>/home/gil/a.txt</x>", "<x><path></x>"],
    ["two paths in one text", "/home/a/x -> /Users/b/y", "<path> -> <path>"],
    ["not a home path", "/var/lib/x and /homeland/y", "/var/lib/x and /homeland/y"],
    ["an sk- key", "key sk-abcdefghij rejected", "key <redacted-key> rejected"],
    ["an sk- key with project and underscores", "x=sk-proj_AB-12_cd34EF;", "x=<redacted-key>;"],
    ["an Anthropic-style key", "sk-ant-api03-abcdefghijklmnop", "<redacted-key>"],
    ["a Google key", "key=AIzaSyA1b2C3d4E5f6G7h8 bad", "key=<redacted-key> bad"],
    ["nine characters after the prefix stay", "sk-abcdefghi", "sk-abcdefghi"],
    ["a key inside a word stays", "task-abcdefghijklmn", "task-abcdefghijklmn"],
    ["a Bearer token", "Authorization: Bearer eyJhbGciOi.J9_x-y.sig", "Authorization: Bearer <redacted-token>"],
    ["a bearer token in any case", "BEARER abc.def", "Bearer <redacted-token>"],
    ["a bearer token followed by text", "bearer tok123 expired", "Bearer <redacted-token> expired"],
    ["a Bearer key is redacted as a key first", "Bearer sk-abcdefghijkl", "Bearer <redacted-key>"],
  ])("%s", (_, input, expected) => {
    expect(redactErrorDetail(input)).toBe(expected);
  });

  const mark = "… (truncated)";
  it.each<[string, string, string]>([
    ["exactly 300 units stay whole", "a".repeat(300), "a".repeat(300)],
    ["301 units are cut to 300 and marked", "a".repeat(301), "a".repeat(300) + mark],
    ["400 units are cut to 300 and marked", "b".repeat(400), "b".repeat(300) + mark],
    ["the cut counts UTF-16 units, even inside a pair", "a".repeat(299) + "😀", "a".repeat(299) + "\ud83d" + mark],
    ["the length is taken after redaction", "sk-" + "k".repeat(297) + "!", "<redacted-key>!"],
  ])("%s", (_, input, expected) => {
    const out = redactErrorDetail(input);
    expect(out).toBe(expected);
    expect(out.length).toBeLessThanOrEqual(MAX_ERROR_DETAIL_LENGTH + mark.length);
  });

  it("sanitizedErrorText redacts the text of any value", () => {
    expect(sanitizedErrorText(new Error("at /home/zoe/x with sk-1234567890ab"))).toBe("at <path> with <redacted-key>");
    expect(sanitizedErrorText({ token: "Bearer abc" })).toBe('{"token":"Bearer <redacted-token>"}');
  });
});

describe("redact (report rules)", () => {
  const R = "[REDACTED]";
  const b64 = "QUJD".repeat(50);
  const jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";

  it.each<[string, string, string]>([
    // data URLs
    ["a data URL, any case", "img DATA:image/svg+xml;base64,PHN2Zz4+/= end", `img ${R}(data-url) end`],
    // long base64 runs
    ["200 base64 characters with padding", `blob ${b64}== end`, `blob ${R}(base64) end`],
    ["199 characters stay", `x ${"A".repeat(199)} y`, `x ${"A".repeat(199)} y`],
    // echoed model output
    [
      "a failed type validation keeps its lead-in and the validator's message",
      'Type validation failed: Value: {"chunks":["red hair",\n"smile"]}.\nError message: expected array',
      `Type validation failed: Value: ${R}.\nError message: expected array`,
    ],
    [
      "a failed type validation without a message runs to the end",
      "Type validation failed: Value: a. b",
      `Type validation failed: Value: ${R}`,
    ],
    [
      "a failed JSON parse",
      "JSON parsing failed: Text: {oops. Error message: Unexpected token",
      `JSON parsing failed: Text: ${R}. Error message: Unexpected token`,
    ],
    // invalid input details
    ["the rest of an invalid-input line", "invalid input: name 'Zoë' is taken\nnext line", `invalid input: ${R}\nnext line`],
    // provider keys and tokens
    ["an OpenAI key", "key sk-proj_abc123DEF456 refused", `key ${R} refused`],
    ["a Google API key", "AIzaSyA1b2C3d4E5f6G7h8", R],
    ["a Google access token", "token ya29.a0AfB_byC-x.y", `token ${R}`],
    ["a Google refresh token", "rt=1//0gAbCdEfGhIjK-L", `rt=${R}`],
    ["a key prefix inside a word stays", "task-abcdefghijklmn xsk-abcdefghijklmn", "task-abcdefghijklmn xsk-abcdefghijklmn"],
    ["nine characters after the prefix stay", "sk-abcdefghi", "sk-abcdefghi"],
    // bearer credentials
    ["a bearer credential, any case", "authorization: bearer abc~+/=.def_-", `authorization: Bearer ${R}`],
    // JSON Web Tokens
    ["a JSON Web Token", `jwt ${jwt} used`, `jwt ${R} used`],
    // key= query parameters
    ["a key query parameter, any case", "GET /v1/models?KEY=abc123&alt=json", `GET /v1/models?KEY=${R}&alt=json`],
    // credential assignments
    ["api_key=", "api_key=hunter2 sent", `api_key=${R} sent`],
    ["a JSON apiKey", '{"apiKey": "hunter2", "n": 1}', `{"apiKey": "${R}", "n": 1}`],
    ["the end of a longer word", "OPENAI_API_KEY=hunter2", `OPENAI_API_KEY=${R}`],
    ["access-token: and client_secret=", "access-token: abc, client_secret=xyz}", `access-token: ${R}, client_secret=${R}}`],
    ["password and passphrase", "password='p w' passphrase=q&z", `password='${R} w' passphrase=${R}&z`],
    ["header names", "x-goog-api-key: abc x-api-key=def", `x-goog-api-key: ${R} x-api-key=${R}`],
    // e-mail addresses
    ["an e-mail address", "from zoe.k+qn@mail.example.org.", `from ${R}(email).`],
    // file and asset URLs
    ["file and asset URLs", "FILE:///etc/x (asset://localhost/a%20b)", `${R}(path) (${R}(path))`],
    // home paths
    ["a home path in a stack frame stops at the colon", "at f (/home/zoe/app/x.js:10:5)", `at f (${R}(path):10:5)`],
    ["a macOS home path", "open '/Users/ann/Library/db' failed", `open '${R}(path)' failed`],
    ["a Windows home path, either slash", String.raw`C:\Users\bob\x and d:/Users/eve/y`, `${R}(path) and ${R}(path)`],
    ["not a home path", "/var/lib/x /homeland/y", "/var/lib/x /homeland/y"],
  ])("%s", (_, input, expected) => {
    expect(redact(input)).toBe(expected);
  });

  it("cuts after redaction at the limit, 1,000 by default", () => {
    expect(redact("a.".repeat(600))).toBe("a.".repeat(500) + "… (truncated)");
    expect(redact("x".repeat(30), 20)).toBe("x".repeat(20) + "… (truncated)");
    expect(redact("sk-" + "k".repeat(40) + " tail", 20)).toBe(`${R} tail`);
  });

  it("stays linear on long runs no rule matches", () => {
    const text = "a.".repeat(100_000);
    expect(redact(text, 10)).toBe("a.a.a.a.a." + "… (truncated)");
  });

  it("describeError names an error and writes anything else as errorToText does", () => {
    expect(describeError(new TypeError("boom"))).toBe("TypeError: boom");
    expect(describeError("text")).toBe("text");
    expect(describeError(undefined)).toBe("undefined");
    expect(describeError({ a: 1 })).toBe('{"a":1}');
  });
});

describe("HttpStatusError and httpStatusOf", () => {
  it("carries its status and name", () => {
    const error = new HttpStatusError(404, "HTTP 404 Not Found — GET http://127.0.0.1/v1/models");
    expect(error).toBeInstanceOf(Error);
    expect(error.name).toBe("HttpStatusError");
    expect(error.status).toBe(404);
    expect(error.message).toBe("HTTP 404 Not Found — GET http://127.0.0.1/v1/models");
  });

  it.each<[string, unknown, number | null]>([
    ["statusCode wins", { statusCode: 429, status: 500 }, 429],
    ["status when statusCode is no number", { statusCode: "429", status: 500 }, 500],
    ["an HttpStatusError", new HttpStatusError(503, "x"), 503],
    ["a text status is none", { status: "500" }, null],
    ["no object", 404, null],
    ["null", null, null],
    [
      "a throwing getter",
      Object.defineProperty({}, "status", {
        get: () => {
          throw new Error("no");
        },
      }),
      null,
    ],
  ])("%s", (_, value, expected) => {
    expect(httpStatusOf(value)).toBe(expected);
  });
});

describe("errorCauseChain", () => {
  it.each<[string, unknown, string]>([
    ["one error", new TypeError("Failed to fetch"), "TypeError: Failed to fetch"],
    ["an error and a text cause", new Error("outer", { cause: "inner text" }), "Error: outer <- inner text"],
    ["a non-error cause ends the chain", new Error("a", { cause: { code: 1 } }), "Error: a <- [object Object]"],
    ["five nested causes list the first four", nest(5), "Error: link 1 <- Error: link 2 <- Error: link 3 <- Error: link 4"],
    ["six nested causes list the first four", nest(6), "Error: link 1 <- Error: link 2 <- Error: link 3 <- Error: link 4"],
    ["a cause of 0 is absent", new Error("x", { cause: 0 }), "Error: x"],
    ["a cause of empty text is absent", new Error("x", { cause: "" }), "Error: x"],
    ["a plain value", "just text", "just text"],
    ["nothing", null, ""],
  ])("%s", (_, value, expected) => {
    expect(errorCauseChain(value)).toBe(expected);
  });

  it("errorChainWithBody appends a text body after a line break", () => {
    expect(errorChainWithBody(withFields("HTTP 429", { responseBody: '{"quota":"PerDay"}' }))).toBe('Error: HTTP 429\n{"quota":"PerDay"}');
    expect(errorChainWithBody(withFields("x", { responseBody: { not: "text" } }))).toBe("Error: x\n");
  });
});

describe("classifyConnectionError", () => {
  const busy429 = withFields("slow down", { status: 429 });
  markAllModelsBusy(busy429);

  it.each<[string, unknown, string | null]>([
    ["statusCode 401 whatever the text", withFields("429 too many requests", { statusCode: 401 }), "auth"],
    ["status 403", withFields("nope", { status: 403 }), "auth"],
    ["401 in the chain", new Error("Request failed with 401"), "auth"],
    ["unauthorised in the chain", new Error("Unauthorised key"), "auth"],
    ["forbidden in a cause", new Error("call failed", { cause: new Error("FORBIDDEN") }), "auth"],
    ["401 inside a longer number is no sign", new Error("id 14010 failed"), null],
    ["404 with a retired-model body", withFields("HTTP 404", { responseBody: "The model is no longer available" }), "modelRetired"],
    ["404 with model_not_found in the body", withFields("x", { status: 404, responseBody: '{"code":"model_not_found"}' }), "modelRetired"],
    ["model ... not found in the chain", new Error("404: model gpt-x was not found"), "modelRetired"],
    ["404 without that body", new Error("HTTP 404 Not Found"), "notFound"],
    [
      "404 of a wrong address, as a web framework answers",
      withFields("Not Found", { statusCode: 404, responseBody: '{"detail":"Not Found"}' }),
      "notFound",
    ],
    [
      "404 of a wrong address, as a web page",
      withFields("Not Found", { statusCode: 404, responseBody: "<html><h1>404 Not Found</h1></html>" }),
      "notFound",
    ],
    ["marked busy beats the quota rules", busy429, "allModelsBusy"],
    ["429 with limit: 0 in the body", withFields("quota", { status: 429, responseBody: "quota limit: 0, model x" }), "noQuota"],
    ["resource_exhausted with limit:0", withFields("RESOURCE_EXHAUSTED", { responseBody: "limit:0" }), "noQuota"],
    ["limit: 0 needs lower case", withFields("q", { status: 429, responseBody: "LIMIT: 0" }), "rateLimited"],
    ["too many requests is not a no-quota sign", withFields("Too Many Requests", { responseBody: "limit: 0" }), "rateLimited"],
    ["429 with PerDay in the body", withFields("q", { status: 429, responseBody: "GenerateRequestsPerDayPerProject" }), "dailyQuota"],
    ["429 with neither", withFields("q", { status: 429 }), "rateLimited"],
    ["too many requests in the chain", new Error("too many requests"), "rateLimited"],
    ["503", withFields("x", { status: 503 }), "overloaded"],
    ["529 in the chain", new Error("upstream 529"), "overloaded"],
    ["unavailable as a word", new Error("Service Unavailable"), "overloaded"],
    ["high demand", new Error("model is under high demand"), "overloaded"],
    ["failed fetch with no status", new TypeError("Failed to fetch"), "network"],
    ["the same failed fetch with status 500", withFields("Failed to fetch", { status: 500 }, "TypeError"), null],
    ["the same failed fetch with status 502", withFields("Failed to fetch", { status: 502 }, "TypeError"), null],
    ["connection refused in a cause", new Error("fetch failed", { cause: new Error("connect ECONNREFUSED 127.0.0.1:1") }), "network"],
    ["a time-out", new DOMException("signal timed out", "TimeoutError"), "network"],
    ["getaddrinfo", new Error("getaddrinfo ENOTFOUND api.x"), "network"],
    [
      "400 whose body gives the reason API_KEY_INVALID",
      withFields("API key not valid. Please pass a valid API key.", { statusCode: 400, responseBody: '{"reason":"API_KEY_INVALID"}' }),
      "auth",
    ],
    [
      "OpenAI's invalid_api_key code in the body",
      withFields("Incorrect key", { statusCode: 400, responseBody: '{"code":"invalid_api_key"}' }),
      "auth",
    ],
    [
      "429 insufficient_quota: no credit, not a rate limit",
      withFields("You exceeded your current quota, please check your plan and billing details.", {
        statusCode: 429,
        responseBody: '{"error":{"type":"insufficient_quota","code":"insufficient_quota"}}',
      }),
      "billing",
    ],
    [
      "429 with a spent credit balance code",
      withFields("quota", { statusCode: 429, responseBody: '{"code":"credit_balance_exhausted"}' }),
      "billing",
    ],
    [
      "400 credit balance too low",
      withFields("Your credit balance is too low to access the Anthropic API.", { statusCode: 400 }),
      "billing",
    ],
    [
      "a spent daily allowance that mentions billing stays a daily quota",
      withFields("You exceeded your current quota, please check your plan and billing details.", {
        statusCode: 429,
        responseBody: "GenerateRequestsPerDayPerProjectPerModel-FreeTier",
      }),
      "dailyQuota",
    ],
    ["status 500 and an internal error", withFields("Internal error", { status: 500 }), null],
    [
      "a 200 answer the client could not read, whatever its body says",
      withFields("Invalid JSON response", { statusCode: 200, responseBody: '{"error":"forbidden","code":"insufficient_quota"}' }),
      null,
    ],
    [
      "an answer off the schema, whatever its words",
      withFields(
        "No object generated",
        { cause: withFields("Value: 401 forbidden overloaded", {}, "AI_TypeValidationError") },
        "AI_NoObjectGeneratedError",
      ),
      null,
    ],
    [
      "an answer off the schema under a wrapper counts nothing of the answer",
      new Error("analysis failed", { cause: withFields("Text: 429 too many requests", {}, "AI_JSONParseError") }),
      null,
    ],
    ["402 whatever its body", withFields("Payment Required", { statusCode: 402 }), "billing"],
    [
      "a success answer that was no JSON, whatever its server is called",
      withFields("The server forbidden.example:429 answered with something other than JSON", {}, "NotJsonAnswerError"),
      null,
    ],
    ["a plain text", "Load failed", "network"],
    ["nothing", undefined, null],
  ])("%s", (_, value, expected) => {
    const info = classifyConnectionError(value);
    expect(info?.kind ?? null).toBe(expected);
  });

  it("details the redacted cause chain, never the body", () => {
    const error = withFields("401 for /home/ann/key with sk-abcdefghijklm", { responseBody: "secret body" });
    expect(classifyConnectionError(error)).toEqual({ kind: "auth", detail: "Error: 401 for <path> with <redacted-key>" });
  });

  it("marks only objects, and only the marked object", () => {
    markAllModelsBusy("text");
    markAllModelsBusy(null);
    const other = withFields("slow down", { status: 429 });
    expect(classifyConnectionError(other)?.kind).toBe("rateLimited");
  });
});
