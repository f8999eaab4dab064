// @vitest-environment node
// A failed analysis as the user meets it: each provider's error bodies as their references show
// them, answered by the model-servers stand-in and read through the real client, fallback chain
// and classification; then answers that miss the output schema, whose words must not count.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelServersStandin } from "../../../e2e/standins/modelServers";
import { interpolate } from "../../i18n";
import { en } from "../../i18n/tables/en";
import { ANALYSIS_CATEGORY_KEYS } from "../../library/categories";
import { classifyConnectionError, connectionErrorText } from "../../shell";
import type { FakeBackEnd } from "../../testing/fakeBackEnd";
import { decomposeImage } from "../pipeline/analyses";
import { reportAnalysisError, visionErrorMessage } from "../pipeline/analysisErrors";
import { startAnalysisStandin } from "../testing/analysisStandin";
import { attemptedModelsOf } from "./fallbackChain";
import { classifyRetryableError } from "./modelCallErrors";
import { MAX_ANSWER_CHARS } from "./modelHandles";

vi.mock("../../endpoints", async (importOriginal) => {
  const { standinEndpointsModule } = await import("../testing/standinEndpoints");
  return standinEndpointsModule(await importOriginal());
});
vi.mock("../pipeline/prepareImage", () => ({
  prepareVisionImage: async (bytes: Uint8Array, mediaType: string) => ({ bytes, mediaType }),
}));

const KEYS: Record<string, string> = { gemini: "test-gemini-key", openai: "test-openai-key", anthropic: "test-anthropic-key" };

let standin: ModelServersStandin;
let backEnd: FakeBackEnd;

beforeEach(async () => {
  ({ standin, backEnd } = await startAnalysisStandin());
  standin.keys = { ...KEYS };
  backEnd.answers.set("get_api_key", (args) => KEYS[args.provider as string] ?? null);
  backEnd.settings.set("custom_base_url", `${standin.base("custom")}/v1`);
  backEnd.settings.set("custom_model", "qwen-vl");
  backEnd.settings.set("ollama_base_url", standin.base("ollama"));
  backEnd.settings.set("ollama_model", "qwen2.5vl");
});

afterEach(() => standin.stop());

const emptyTags = () => Object.fromEntries(ANALYSIS_CATEGORY_KEYS.map((key) => [key, [] as string[]]));

/** What one failed analysis came to: the class, the text shown, the calls made, and whether it would be retried and reported. */
async function failedAnalysis(provider: string) {
  const error = await decomposeImage({ imagePath: "/x.png", provider, sourceImageId: "img" }).then(
    () => {
      throw new Error("the analysis did not fail");
    },
    (e: unknown) => e,
  );
  const info = classifyConnectionError(error);
  const kind = info?.kind ?? null;
  return {
    kind,
    shown: info === null ? visionErrorMessage(error, en) : connectionErrorText(en, info),
    calls: standin.log.filter((entry) => entry.method === "POST").length,
    models: attemptedModelsOf(error)?.length ?? 1,
    retried: classifyRetryableError(error) ?? null,
    reported: reportAnalysisError(error, "vision.decompose", provider),
  };
}

/** The last column: whether the chain stops at the first model (a failure of the key or the call) or tries every one. */
type Row = [name: string, status: number, body: unknown, kind: string | null, shown: string, retried: string | null, firstOnly: boolean];

const T = en.connectionErrors;
const ONCE = { calls: 1, reported: false };

// Each provider's billing and credit states: one call, the billing text, no retry, no report.
const BILLING: [provider: string, name: string, status: number, body: unknown][] = [
  [
    "gemini",
    "429 RESOURCE_EXHAUSTED with depleted prepayment credits",
    429,
    {
      error: {
        code: 429,
        message:
          "Your prepayment credits are depleted. Please go to AI Studio at https://ai.studio/projects to manage your project and billing.",
        status: "RESOURCE_EXHAUSTED",
      },
    },
  ],
  [
    "gemini",
    "402 RESOURCE_EXHAUSTED with a depleted prepay balance",
    402,
    { error: { code: 402, message: "Your prepay credit balance is depleted.", status: "RESOURCE_EXHAUSTED" } },
  ],
  [
    "gemini",
    "400 FAILED_PRECONDITION without billing",
    400,
    {
      error: {
        code: 400,
        message: "Gemini API free tier is not available in your country. Please enable billing on your project in Google AI Studio.",
        status: "FAILED_PRECONDITION",
      },
    },
  ],
  ...(
    [
      ["insufficient_quota", 429],
      ["credit_balance_exhausted", 429],
      ["organization_spend_limit_exceeded", 429],
      ["project_spend_limit_exceeded", 429],
      ["organization_usage_limit_exceeded", 429],
    ] as const
  ).map(
    ([code, status]) =>
      [
        "openai",
        `${status} insufficient_quota with the code ${code}`,
        status,
        {
          error: {
            message: "You exceeded your current quota, please check your plan and billing details.",
            type: "insufficient_quota",
            param: null,
            code,
          },
        },
      ] as [string, string, number, unknown],
  ),
  [
    "openai",
    "400 billing_hard_limit_reached",
    400,
    {
      error: {
        message: "Billing hard limit has been reached",
        type: "invalid_request_error",
        param: null,
        code: "billing_hard_limit_reached",
      },
    },
  ],
  [
    "openai",
    "429 billing_not_active",
    429,
    {
      error: {
        message: "Your account is not active, please check your billing details on our website.",
        type: "billing_not_active",
        param: null,
        code: "billing_not_active",
      },
    },
  ],
  [
    "anthropic",
    "402 billing_error",
    402,
    { type: "error", error: { type: "billing_error", message: "There is an issue with your billing or payment information." } },
  ],
  [
    "anthropic",
    "400 credit balance too low",
    400,
    {
      type: "error",
      error: {
        type: "invalid_request_error",
        message: "Your credit balance is too low to access the Anthropic API. Please go to Plans & Billing to upgrade or purchase credits.",
      },
    },
  ],
  [
    "anthropic",
    "400 organization spend limit",
    400,
    {
      type: "error",
      error: {
        type: "invalid_request_error",
        message: "You have reached your specified API usage limits. You will regain access on 2027-01-01 at 00:00 UTC.",
      },
    },
  ],
  [
    "anthropic",
    "400 workspace spend limit",
    400,
    {
      type: "error",
      error: {
        type: "invalid_request_error",
        message: "You have reached your specified workspace API usage limits. You will regain access on 2027-01-01 at 00:00 UTC.",
      },
    },
  ],
  [
    "gemini",
    "429 RESOURCE_EXHAUSTED with the billing account's monthly spending cap",
    429,
    {
      error: {
        code: 429,
        message:
          "Your billing account has exceeded its monthly spending cap. Please go to the Cloud console to raise the cap or wait until next month.",
        status: "RESOURCE_EXHAUSTED",
      },
    },
  ],
  [
    "gemini",
    "429 RESOURCE_EXHAUSTED with the project's monthly spend cap",
    429,
    {
      error: {
        code: 429,
        message:
          "Your project has exceeded its monthly spend cap. Please go to AI Studio at https://ai.studio/spend to manage your project spend cap.",
        status: "RESOURCE_EXHAUSTED",
      },
    },
  ],
  // The message says nothing of money: only the code field tells the contract's limit from a rate limit.
  [
    "anthropic",
    "429 rate_limit_error with the code contract_spend_limit_reached",
    429,
    {
      type: "error",
      error: {
        type: "rate_limit_error",
        message: "The organization has reached the limit of its contract.",
        details: { error_code: "contract_spend_limit_reached" },
      },
      request_id: "req_011CSHoEeqs5C35K2UUqR7Fy",
    },
  ],
  [
    "anthropic",
    "429 enforced_spend_limit_reached",
    429,
    {
      type: "error",
      error: {
        type: "rate_limit_error",
        message: "Your organization has reached its monthly spend limit for its usage tier.",
        details: { error_code: "enforced_spend_limit_reached" },
      },
    },
  ],
];

describe("billing and credit states of every provider", () => {
  it.each(BILLING)("%s: %s", async (provider, _name, status, body) => {
    standin.fail(`${provider} generate`, ...Array.from({ length: 4 }, () => ({ status, body })));
    expect(await failedAnalysis(provider)).toEqual({ kind: "billing", shown: T.billing, retried: null, models: 1, ...ONCE });
  });
});

// The other classes, per provider.
const OTHERS: Record<string, Row[]> = {
  gemini: [
    [
      "400 API_KEY_INVALID",
      400,
      {
        error: {
          code: 400,
          message: "API key not valid. Please pass a valid API key.",
          status: "INVALID_ARGUMENT",
          details: [{ "@type": "type.googleapis.com/google.rpc.ErrorInfo", reason: "API_KEY_INVALID", domain: "googleapis.com" }],
        },
      },
      "auth",
      T.auth,
      null,
      true,
    ],
    [
      "403 PERMISSION_DENIED",
      403,
      { error: { code: 403, message: "Method doesn't allow unregistered callers.", status: "PERMISSION_DENIED" } },
      "auth",
      T.auth,
      null,
      true,
    ],
    [
      "429 RESOURCE_EXHAUSTED",
      429,
      { error: { code: 429, message: "Resource has been exhausted (e.g. check quota).", status: "RESOURCE_EXHAUSTED" } },
      "rateLimited",
      T.rateLimited,
      "rate_limited",
      true,
    ],
    // A plan with no allowance for the model: final for that model at once, one call each, and
    // nothing for the scheduler to retry.
    [
      "429 RESOURCE_EXHAUSTED with limit: 0 per minute",
      429,
      {
        error: {
          code: 429,
          message:
            "You exceeded your current quota, please check your plan and billing details. For more information on this error, head to: https://ai.google.dev/gemini-api/docs/rate-limits.\n* Quota exceeded for metric: generativelanguage.googleapis.com/generate_content_free_tier_requests, limit: 0, model: gemini-3.8-flash\nPlease retry in 12.5s.",
          status: "RESOURCE_EXHAUSTED",
          details: [
            {
              "@type": "type.googleapis.com/google.rpc.QuotaFailure",
              violations: [
                {
                  quotaMetric: "generativelanguage.googleapis.com/generate_content_free_tier_requests",
                  quotaId: "GenerateRequestsPerMinutePerProjectPerModel-FreeTier",
                  quotaDimensions: { location: "global", model: "gemini-3.8-flash" },
                },
              ],
            },
            { "@type": "type.googleapis.com/google.rpc.RetryInfo", retryDelay: "12s" },
          ],
        },
      },
      "noQuota",
      T.noQuota,
      null,
      false,
    ],
    [
      "500 INTERNAL",
      500,
      { error: { code: 500, message: "An internal error has occurred.", status: "INTERNAL" } },
      null,
      "An internal error has occurred.",
      null,
      false,
    ],
  ],
  openai: [
    [
      "401 invalid_api_key",
      401,
      {
        error: {
          message: "Incorrect API key provided: sk-abc***xyz. You can find your API key at https://platform.openai.com/account/api-keys.",
          type: "invalid_request_error",
          param: null,
          code: "invalid_api_key",
        },
      },
      "auth",
      T.auth,
      null,
      true,
    ],
    [
      "429 rate_limit_exceeded",
      429,
      {
        error: {
          message: "Rate limit reached for gpt-6-luna on requests per min (RPM): Limit 3, Used 3, Requested 1.",
          type: "requests",
          param: null,
          code: "rate_limit_exceeded",
        },
      },
      "rateLimited",
      T.rateLimited,
      "rate_limited",
      true,
    ],
  ],
  anthropic: [
    [
      "401 authentication_error",
      401,
      { type: "error", error: { type: "authentication_error", message: "invalid x-api-key" } },
      "auth",
      T.auth,
      null,
      true,
    ],
    [
      "429 rate_limit_error",
      429,
      {
        type: "error",
        error: { type: "rate_limit_error", message: "Number of request tokens has exceeded your per-minute rate limit." },
      },
      "rateLimited",
      T.rateLimited,
      "rate_limited",
      true,
    ],
  ],
  custom: [
    [
      "401 from an OpenAI-compatible server",
      401,
      { error: { message: "Invalid API key", type: "invalid_request_error", param: null, code: "invalid_api_key" } },
      "auth",
      T.auth,
      null,
      true,
    ],
    [
      "503 while the server loads its model",
      503,
      { error: { message: "Service Unavailable", code: 503 } },
      "overloaded",
      T.overloaded,
      "unavailable",
      true,
    ],
  ],
};

describe("the other error bodies of every provider", () => {
  it.each(Object.entries(OTHERS).flatMap(([provider, rows]) => rows.map((row) => [provider, ...row] as const)))(
    "%s: %s",
    async (provider, _name, status, body, kind, shown, retried, firstOnly) => {
      standin.fail(`${provider} generate`, ...Array.from({ length: 4 }, () => ({ status, body })));
      const outcome = await failedAnalysis(provider);
      expect(outcome).toMatchObject({ kind, shown, retried, calls: outcome.models });
      expect(outcome.models === 1).toBe(firstOnly || provider === "custom" || provider === "ollama");
      expect(outcome.reported).toBe(kind !== "auth");
    },
  );
});

// A model the service does not know: the text names the model, with the server's own sentence
// where it said more than the name; never the Base URL text, which a cloud provider does not have.
const UNKNOWN_MODELS: [provider: string, model: string, status: number, body: unknown, said: string | null][] = [
  [
    "anthropic",
    "claude-haiku-9-9",
    404,
    { type: "error", error: { type: "not_found_error", message: "model: claude-haiku-9-9" }, request_id: "req_011CSHoEeqs5C35K2UUqR7Fy" },
    null,
  ],
  [
    "openai",
    "gpt-9-mini",
    404,
    {
      error: {
        message: "The model `gpt-9-mini` does not exist or you do not have access to it.",
        type: "invalid_request_error",
        param: null,
        code: "model_not_found",
      },
    },
    "The model `gpt-9-mini` does not exist or you do not have access to it.",
  ],
  [
    "gemini",
    "gemini-9-flash",
    404,
    {
      error: {
        code: 404,
        message:
          "models/gemini-9-flash is not found for API version v1beta, or is not supported for generateContent. Call ListModels to see the list of available models and their supported methods.",
        status: "NOT_FOUND",
      },
    },
    "models/gemini-9-flash is not found for API version v1beta, or is not supported for generateContent. Call ListModels to see the list of available models and their supported methods.",
  ],
  [
    "custom",
    "qwen-vl",
    404,
    { object: "error", message: "The model `qwen-vl` does not exist.", type: "NotFoundError", param: null, code: 404 },
    "The model `qwen-vl` does not exist.",
  ],
  [
    "ollama",
    "qwen2.5vl:7b",
    404,
    { error: { message: 'model "qwen2.5vl:7b" not found, try pulling it first', type: "api_error", param: null, code: null } },
    'model "qwen2.5vl:7b" not found, try pulling it first',
  ],
];

describe("a model the service does not know", () => {
  it.each(UNKNOWN_MODELS)("%s: %s answered %i names the model in one call", async (provider, model, status, body, said) => {
    if (provider !== "custom" && provider !== "ollama") backEnd.settings.set(`${provider}_model`, model);
    standin.fail(`${provider} generate`, ...Array.from({ length: 4 }, () => ({ status, body })));
    const named = interpolate(T.modelNotFound, { model });
    const shown = said === null ? named : interpolate(T.serverSaid, { reason: named, message: said });
    expect(await failedAnalysis(provider)).toEqual({ kind: "modelRetired", shown, retried: null, models: 1, calls: 1, reported: true });
    expect(shown).not.toContain(T.notFound);
  });
});

// Success answers that end before the model's answer is whole, as each reference shows them:
// a refusal or a safety filter is final for the picture (one call, not an error to report); an
// answer cut at its length limit is never read as a whole one, and another model may fit it.
const PARTIAL = '{"subject_type":"PHOTO_PERSON","tags":{"subject":["red ki';
const anthropicAnswer = (stop: string, content: unknown[]) => ({
  id: "msg_1",
  type: "message",
  role: "assistant",
  model: "claude-haiku-5-5",
  content,
  stop_reason: stop,
  stop_sequence: null,
  usage: { input_tokens: 1500, output_tokens: content.length === 0 ? 0 : 16_384 },
});
const openAiResponse = (incomplete: string | null, content: unknown[]) => ({
  id: "resp_1",
  object: "response",
  created_at: 1_700_000_000,
  status: incomplete === null ? "completed" : "incomplete",
  model: "gpt-6-luna",
  error: null,
  incomplete_details: incomplete === null ? null : { reason: incomplete },
  output: content.length === 0 ? [] : [{ type: "message", id: "msg_1", status: "completed", role: "assistant", content }],
  usage: { input_tokens: 1500, output_tokens: 40, total_tokens: 1540 },
});
const geminiAnswer = (finishReason: string, parts: unknown[] | null) => ({
  candidates: [{ ...(parts !== null && { content: { role: "model", parts } }), finishReason, index: 0 }],
  usageMetadata: { promptTokenCount: 1500, candidatesTokenCount: 40, totalTokenCount: 1540 },
});
const chatAnswer = (finishReason: string, message: Record<string, unknown>) => ({
  id: "chatcmpl-1",
  object: "chat.completion",
  created: 1_700_000_000,
  model: "qwen-vl",
  choices: [{ index: 0, message: { role: "assistant", ...message }, finish_reason: finishReason }],
  usage: { prompt_tokens: 1500, completion_tokens: 40, total_tokens: 1540 },
});

const UNFINISHED: [provider: string, name: string, body: unknown, ending: "declinedAnswer" | "cutOffAnswer" | "unexpectedAnswer"][] = [
  ["anthropic", 'stop_reason "refusal" with no content', anthropicAnswer("refusal", []), "declinedAnswer"],
  [
    "anthropic",
    'stop_reason "refusal" after part of the answer',
    anthropicAnswer("refusal", [{ type: "text", text: PARTIAL }]),
    "declinedAnswer",
  ],
  [
    "openai",
    "a refusal content part",
    openAiResponse(null, [{ type: "refusal", refusal: "I'm sorry, I cannot assist with that request." }]),
    "declinedAnswer",
  ],
  ["openai", 'status "incomplete" for content_filter', openAiResponse("content_filter", []), "declinedAnswer"],
  ["gemini", 'finishReason "SAFETY" with no content', geminiAnswer("SAFETY", null), "declinedAnswer"],
  ["gemini", 'finishReason "RECITATION" after part of the answer', geminiAnswer("RECITATION", [{ text: PARTIAL }]), "declinedAnswer"],
  [
    "gemini",
    'promptFeedback.blockReason "PROHIBITED_CONTENT" and no candidate',
    { promptFeedback: { blockReason: "PROHIBITED_CONTENT" }, usageMetadata: { promptTokenCount: 1500, totalTokenCount: 1500 } },
    "declinedAnswer",
  ],
  ["custom", 'finish_reason "content_filter"', chatAnswer("content_filter", { content: null }), "declinedAnswer"],
  ["custom", "a message.refusal", chatAnswer("stop", { content: null, refusal: "I'm sorry, I can't help with that." }), "declinedAnswer"],
  ["anthropic", 'stop_reason "max_tokens" mid-answer', anthropicAnswer("max_tokens", [{ type: "text", text: PARTIAL }]), "cutOffAnswer"],
  [
    "openai",
    'status "incomplete" for max_output_tokens',
    openAiResponse("max_output_tokens", [{ type: "output_text", text: PARTIAL, annotations: [] }]),
    "cutOffAnswer",
  ],
  ["gemini", 'finishReason "MAX_TOKENS" mid-answer', geminiAnswer("MAX_TOKENS", [{ text: PARTIAL }]), "cutOffAnswer"],
  ["gemini", 'finishReason "MAX_TOKENS" with the budget spent on thinking', geminiAnswer("MAX_TOKENS", []), "cutOffAnswer"],
  ["custom", 'finish_reason "length" mid-answer', chatAnswer("length", { content: PARTIAL }), "cutOffAnswer"],
  ["ollama", 'finish_reason "length" mid-answer', chatAnswer("length", { content: PARTIAL }), "cutOffAnswer"],
  // No answer and no reason given: the model's own failure, which another model may not share.
  ["gemini", 'finishReason "OTHER" with no content', geminiAnswer("OTHER", null), "unexpectedAnswer"],
];

describe("an answer that ends before it is whole", () => {
  it.each(UNFINISHED)("%s: %s says so and stores nothing", async (provider, _name, body, ending) => {
    standin.fail(`${provider} generate`, ...Array.from({ length: 4 }, () => ({ status: 200, body })));
    const outcome = await failedAnalysis(provider);
    expect(outcome).toMatchObject({ kind: null, retried: null, shown: en.visionErrors[ending], calls: outcome.models });
    // A refusal is the same for every model of the service, and the user's picture is no fault to report.
    if (ending === "declinedAnswer") expect(outcome).toMatchObject({ models: 1, reported: false });
    else expect(outcome.reported).toBe(true);
  });

  it("an answer longer than the output limit allows says so in the user's words", async () => {
    standin.answerText = JSON.stringify({
      subject_type: "PHOTO_PERSON",
      tags: { ...emptyTags(), subject: ["x".repeat(MAX_ANSWER_CHARS)] },
    });
    const outcome = await failedAnalysis("custom");
    expect(outcome).toMatchObject({ kind: null, retried: null, shown: en.visionErrors.cutOffAnswer, calls: 1, reported: true });
  });
});

// An answer off the schema: the words in it are the model's, never the service's.
describe("an answer that misses the output schema", () => {
  it.each([
    ["a tag that says forbidden", { subject: ["forbidden forest"] }],
    ["a tag that says overloaded", { subject: ["overloaded truck"] }],
    ["a tag that names a spent credit", { subject: ["insufficient_quota", "credit balance is too low"] }],
    ["a tag that says 401 and 429", { subject: ["401 unauthorized", "429 too many requests"] }],
    ["a __proto__ key", JSON.parse('{"__proto__": {"subject": ["invalid api key"]}}') as Record<string, unknown>],
  ])("with %s shows the unexpected-answer text and tries every model", async (_name, tags) => {
    standin.answerText = JSON.stringify({ subject_type: "PHOTO_PERSON", tags });
    for (const provider of ["gemini", "ollama"]) {
      standin.log.length = 0;
      const outcome = await failedAnalysis(provider);
      expect(outcome).toMatchObject({ kind: null, retried: null, reported: true, shown: en.visionErrors.unexpectedAnswer });
      expect(outcome.calls).toBe(outcome.models);
      if (provider === "gemini") expect(outcome.models).toBeGreaterThan(1);
    }
  });

  it("an answer within the schema still comes through", async () => {
    standin.answerText = JSON.stringify({ subject_type: "PHOTO_PERSON", tags: { ...emptyTags(), subject: ["forbidden forest"] } });
    const result = await decomposeImage({ imagePath: "/x.png", provider: "gemini", sourceImageId: "img" });
    expect(result.subject.tags.subject).toEqual(["forbidden forest"]);
  });
});

// A 200 answer whose usage block the client's parser refuses, or that is no JSON at all.
describe("an answer's usage block and body", () => {
  const tagged = () => JSON.stringify({ subject_type: "PHOTO_PERSON", tags: { ...emptyTags(), subject: ["red kite"] } });
  /** The provider's answer envelope around the tags, its usage block written as `usage` (raw JSON text). */
  const envelope = (provider: string, usage: string): string => {
    const text = JSON.stringify(tagged());
    if (provider === "gemini") {
      return `{"candidates":[{"content":{"role":"model","parts":[{"text":${text}}]},"finishReason":"STOP","index":0}],"usageMetadata":${usage}}`;
    }
    if (provider === "anthropic") {
      return `{"id":"msg_1","type":"message","role":"assistant","model":"claude-haiku-5-5","content":[{"type":"text","text":${text}}],"stop_reason":"end_turn","stop_sequence":null,"usage":${usage}}`;
    }
    if (provider === "openai") {
      return `{"id":"resp_1","object":"response","created_at":1700000000,"status":"completed","model":"gpt-6-luna","error":null,"incomplete_details":null,"output":[{"type":"message","id":"msg_1","status":"completed","role":"assistant","content":[{"type":"output_text","text":${text},"annotations":[]}]}],"usage":${usage}}`;
    }
    return `{"id":"chatcmpl-1","object":"chat.completion","created":1700000000,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":${text}},"finish_reason":"stop"}],"usage":${usage}}`;
  };

  it.each([
    [
      "gemini",
      "a NaN count",
      '{"promptTokenCount":NaN,"candidatesTokenCount":7,"totalTokenCount":NaN}',
      { inputTokens: 0, outputTokens: 7 },
    ],
    ["gemini", "a count sent as text", '{"promptTokenCount":"12","candidatesTokenCount":7}', { inputTokens: 0, outputTokens: 7 }],
    ["anthropic", "a count sent as text", '{"input_tokens":"12","output_tokens":7}', { inputTokens: 0, outputTokens: 7 }],
    ["anthropic", "an Infinity count", '{"input_tokens":12,"output_tokens":Infinity}', { inputTokens: 12, outputTokens: 0 }],
    ["openai", "a NaN count", '{"input_tokens":NaN,"output_tokens":7,"total_tokens":-Infinity}', { inputTokens: 0, outputTokens: 7 }],
    [
      "custom",
      "an Infinity count",
      '{"prompt_tokens":12,"completion_tokens":Infinity,"total_tokens":"19"}',
      { inputTokens: 12, outputTokens: 0 },
    ],
    ["ollama", "a usage block that is no object", '"many"', { inputTokens: 0, outputTokens: 0 }],
  ])("%s with %s keeps the tags and records the unreadable counts as zero", async (provider, _name, usage, counts) => {
    standin.fail(`${provider} generate`, { status: 200, body: envelope(provider, usage) });
    const result = await decomposeImage({ imagePath: "/x.png", provider, sourceImageId: "img" });
    expect(result.subject.tags.subject).toEqual(["red kite"]);
    expect(result.usage).toMatchObject(counts);
    expect(Number.isFinite(result.usage.totalTokens)).toBe(true);
  });

  it("keeps a usage block's NaN inside a text as it is", async () => {
    standin.answerText = JSON.stringify({ subject_type: "PHOTO_PERSON", tags: { ...emptyTags(), subject: ['say "NaN" or Infinity'] } });
    const result = await decomposeImage({ imagePath: "/x.png", provider: "gemini", sourceImageId: "img" });
    expect(result.subject.tags.subject).toEqual(['say "NaN" or Infinity']);
  });

  const page = "<!DOCTYPE html><html><body><h1>Welcome to nginx!</h1></body></html>";
  // JSON that is no answer of the provider's shape: a proxy's empty object, or an error sent as a success.
  it.each([
    ["gemini", "a web page", "text/html", page],
    ["custom", "a web page", "text/html", page],
    ["ollama", "a web page", "text/html", page],
    ["anthropic", "an empty object", "application/json", "{}"],
    ["ollama", "an empty object", "application/json", "{}"],
  ])("%s: a 200 answer that is %s names the server in plain words", async (provider, _name, type, body) => {
    standin.fail(`${provider} generate`, ...Array.from({ length: 4 }, () => ({ status: 200, headers: { "content-type": type }, body })));
    const outcome = await failedAnalysis(provider);
    const server = new URL(standin.url).host;
    expect(outcome).toMatchObject({ kind: null, retried: null, shown: en.visionErrors.notJsonAnswer.replace("{{server}}", server) });
    expect(outcome.shown).not.toContain("nginx");
  });

  // The client library trips over an empty success answer with a TypeError of its own, which is
  // not fetch's: no network failed, so it is neither retried nor shown as its raw words.
  it("openai: a 200 answer that is an empty object reads as an unexpected answer, one call a model", async () => {
    standin.fail("openai generate", ...Array.from({ length: 8 }, () => ({ status: 200, body: {} })));
    const outcome = await failedAnalysis("openai");
    expect(outcome).toMatchObject({ kind: null, retried: null, shown: en.visionErrors.unexpectedAnswer, calls: outcome.models });
  });

  it("openai: a fetch that fails as a browser's does (a bare TypeError) stays a network failure to retry", async () => {
    const failed = new TypeError("Failed to fetch");
    const spy = vi.spyOn(globalThis, "fetch").mockRejectedValue(failed);
    try {
      const outcome = await failedAnalysis("openai");
      expect(outcome.retried).toBe("network");
    } finally {
      spy.mockRestore();
    }
  });

  // An error sent with a success status: the server's own sentence, as when it is sent with a failing one.
  it.each([
    ["custom", "an error object", { error: { message: "Upstream server overloaded", code: 503 } }, "Upstream server overloaded"],
    [
      "openai",
      'a response whose status is "failed"',
      {
        id: "resp_1",
        object: "response",
        created_at: 1_700_000_000,
        status: "failed",
        model: "gpt-6-luna",
        error: { code: "server_error", message: "The model failed to generate a response." },
        incomplete_details: null,
        output: [],
        usage: null,
      },
      "The model failed to generate a response.",
    ],
  ])("%s: a 200 answer that is %s shows the server's sentence", async (provider, _name, body, said) => {
    standin.fail(`${provider} generate`, ...Array.from({ length: 4 }, () => ({ status: 200, body })));
    const outcome = await failedAnalysis(provider);
    expect(outcome).toMatchObject({ kind: null, retried: null, shown: said, calls: outcome.models, reported: true });
  });
});
