// @vitest-environment node
// Model calls through the providers' own client libraries to the model-servers stand-in: what
// each provider's request looks like on the wire, and the chain moving past a busy model.
import { generateText } from "ai";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { start, type ModelServersStandin } from "../../../e2e/standins/modelServers";
import { installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { classifyConnectionError } from "../../shell";
import { reportAnalysisError } from "../pipeline/analysisErrors";
import { attemptedModelsOf, resetModelChainState } from "./fallbackChain";
import { resetModelListState } from "./modelCatalog";
import { MODEL_MAX_OUTPUT_TOKENS } from "./modelHandles";
import { RequestScheduler, schedulerProfileFor } from "./scheduler";
import { saveFreshModelLists, standinAddress } from "../testing/standinEndpoints";
import { callVisionModel, type VisionCall } from "./visionCall";

vi.mock("../../endpoints", async (importOriginal) => {
  const { standinEndpointsModule } = await import("../testing/standinEndpoints");
  return standinEndpointsModule(await importOriginal());
});

const KEYS: Record<string, string> = {
  gemini: "test-gemini-key",
  openai: "test-openai-key",
  anthropic: "test-anthropic-key",
  custom: "test-custom-key",
};

let standin: ModelServersStandin;
let backEnd: FakeBackEnd;
let savedKeys: Record<string, string>;

beforeEach(async () => {
  standin = await start();
  standinAddress.url = standin.url;
  standin.keys = { ...KEYS };
  savedKeys = { ...KEYS };
  backEnd = installFakeBackEnd();
  backEnd.answers.set("get_api_key", (args) => savedKeys[args.provider as string] ?? null);
  saveFreshModelLists(backEnd.settings);
  resetModelListState();
  resetModelChainState();
});

afterEach(() => standin.stop());

const sayHello: VisionCall<string> = async (model, options) =>
  (await generateText({ model, prompt: "Describe the picture.", ...options })).text;

const generation = () =>
  standin.log
    .filter((entry) => entry.method === "POST")
    .map(({ route, method, path, authHeader, keyMatches, bodyKeys }) => ({ route, method, path, authHeader, keyMatches, bodyKeys }));

describe("a model call on the wire", () => {
  it.each([
    [
      "gemini",
      {},
      {
        route: "gemini",
        method: "POST",
        path: "/v1beta/models/gemini-3.8-flash:generateContent",
        authHeader: "x-goog-api-key",
        keyMatches: true,
        bodyKeys: ["contents", "generationConfig"],
      },
    ],
    [
      "openai",
      {},
      {
        route: "openai",
        method: "POST",
        path: "/v1/responses",
        authHeader: "authorization",
        keyMatches: true,
        bodyKeys: ["input", "max_output_tokens", "model"],
      },
    ],
    [
      "anthropic",
      {},
      {
        route: "anthropic",
        method: "POST",
        path: "/v1/messages",
        authHeader: "x-api-key",
        keyMatches: true,
        bodyKeys: ["max_tokens", "messages", "model"],
      },
    ],
    [
      "custom",
      { custom_base_url: "CUSTOM/v1/", custom_model: " qwen-vl " },
      {
        route: "custom",
        method: "POST",
        path: "/v1/chat/completions",
        authHeader: "authorization",
        keyMatches: true,
        bodyKeys: ["messages", "model"],
      },
    ],
    [
      "ollama",
      { ollama_base_url: "OLLAMA", ollama_model: "qwen2.5vl" },
      {
        route: "ollama",
        method: "POST",
        path: "/v1/chat/completions",
        authHeader: "authorization",
        keyMatches: null,
        bodyKeys: ["max_tokens", "messages", "model"],
      },
    ],
  ])("%s", async (provider, settings, request) => {
    for (const [key, value] of Object.entries(settings)) {
      backEnd.settings.set(key, value.replace("CUSTOM", standin.base("custom")).replace("OLLAMA", standin.base("ollama")));
    }
    expect(await callVisionModel(provider, sayHello)).toBe('{"ok":true}');
    expect(generation()).toEqual([request]);
    for (const key of Object.values(KEYS)) expect(standin.log.some((entry) => entry.path.includes(key))).toBe(false);
  });

  it("sends the output limit, the model each provider resolves, and Anthropic's browser-access header", async () => {
    await callVisionModel("anthropic", sayHello);
    backEnd.settings.set("ollama_base_url", standin.base("ollama"));
    backEnd.settings.set("ollama_model", "qwen2.5vl");
    await callVisionModel("ollama", sayHello);
    const [anthropic, ollama] = standin.log
      .filter((entry) => entry.method === "POST")
      .map((entry) => entry.body as Record<string, unknown>);
    expect(anthropic).toMatchObject({ model: "claude-haiku-5-5", max_tokens: MODEL_MAX_OUTPUT_TOKENS });
    // The saved base name goes out as the installed tag.
    expect(ollama).toMatchObject({ model: "qwen2.5vl:7b", max_tokens: MODEL_MAX_OUTPUT_TOKENS });
  });

  it("sends a typed Gemini model id as one encoded segment of the path", async () => {
    backEnd.settings.set("gemini_model", "x/../../files?alt=media#y");
    await callVisionModel("gemini", sayHello);
    expect(generation().map((request) => request.path)).toEqual(["/v1beta/models/x%2F..%2F..%2Ffiles%3Falt%3Dmedia%23y:generateContent"]);
  });

  it("gives a keyless custom server the placeholder key, never another provider's", async () => {
    delete savedKeys.custom;
    standin.keys.custom = "not-needed";
    backEnd.settings.set("custom_base_url", `${standin.base("custom")}/v1`);
    backEnd.settings.set("custom_model", "qwen-vl");
    await callVisionModel("custom", sayHello);
    expect(generation()[0]).toMatchObject({ authHeader: "authorization", keyMatches: true });
  });

  it("names a small context as the cause when a custom server refuses a request for its length", async () => {
    backEnd.settings.set("custom_base_url", `${standin.base("custom")}/v1`);
    backEnd.settings.set("custom_model", "qwen-vl");
    const refusal = {
      status: 400,
      body: {
        error: {
          message: "This model's maximum context length is 8192 tokens. However, you requested 9100 tokens. Please reduce the length.",
          type: "BadRequestError",
          code: 400,
        },
      },
    };
    standin.fail("qwen-vl", refusal);
    const error = await callVisionModel("custom", sayHello).catch((e: unknown) => e);
    expect((error as Error).message).toMatch(
      /^The custom server's context is too small for this analysis\. Start the server with a larger context size, then try again\. \(This model's maximum context length is 8192 tokens/,
    );
  });

  it("moves past a busy model to the next of the chain, and lets the SDK retry nothing", async () => {
    standin.fail("gemini-3.8-flash", {
      status: 503,
      body: { error: { code: 503, message: "The model is overloaded.", status: "UNAVAILABLE" } },
    });
    expect(await callVisionModel("gemini", sayHello)).toBe('{"ok":true}');
    expect(generation().map((entry) => entry.path)).toEqual([
      "/v1beta/models/gemini-3.8-flash:generateContent",
      "/v1beta/models/gemini-3.6-flash:generateContent",
    ]);
  });

  it.each([
    ["no URL", {}, "No server URL set for the custom provider. Add one in Settings first."],
    [
      "a query in the URL",
      { custom_base_url: "http://127.0.0.1:9/v1?x=1" },
      "The custom provider's Base URL must not contain a ?query. Fix it in Settings.",
    ],
    ["no model", { custom_base_url: "http://127.0.0.1:9/v1" }, "No model name set for the custom provider. Add one in Settings first."],
  ])("a custom server with %s fails before any request", async (_name, settings, message) => {
    for (const [key, value] of Object.entries(settings)) backEnd.settings.set(key, value);
    await expect(callVisionModel("custom", sayHello)).rejects.toThrow(message);
    expect(standin.log).toEqual([]);
  });

  it.each([
    ["0.4.7", true],
    ["0.3.10", true],
    ["0.5.0", false],
    ["0.0.0", false],
    ["0.5.0-rc1", false],
  ])("a local server of version %s that cannot keep answers to the schema is refused before the call: %s", async (version, refused) => {
    standin.ollamaVersion = version;
    backEnd.settings.set("ollama_base_url", standin.base("ollama"));
    backEnd.settings.set("ollama_model", "qwen2.5vl");
    const outcome = await callVisionModel("ollama", sayHello).catch((e: unknown) => e);
    if (refused) {
      expect((outcome as Error).message).toBe(
        `Ollama ${version} cannot keep an analysis's answers to the requested format. Update Ollama to version 0.5.0 or newer, then try again.`,
      );
      expect(generation()).toEqual([]);
    } else {
      expect(outcome).toBe('{"ok":true}');
    }
  });

  it("refuses a local server without a model or without an http(s) address, sending nothing", async () => {
    await expect(callVisionModel("ollama", sayHello)).rejects.toThrow("No Ollama model name set. Add one in Settings first.");
    backEnd.settings.set("ollama_base_url", "127.0.0.1:11434");
    backEnd.settings.set("ollama_model", "qwen2.5vl");
    await expect(callVisionModel("ollama", sayHello)).rejects.toThrow(/must start with http/);
    expect(standin.log).toEqual([]);
  });
});

describe("the providers' failures as the scheduler and the chain read them", () => {
  const gemini = (model: string) => `/v1beta/models/${model}:generateContent`;

  it.each([
    ["a 429 with retry-after-ms", { status: 429, headers: { "retry-after-ms": "20" } }],
    ["a 429 with retry-after", { status: 429, headers: { "retry-after": "0" } }],
    ["a 429 with a body's retryDelay", { status: 429, body: { error: { code: 429, details: [{ retryDelay: "0.02s" }] } } }],
  ])("%s goes back to the scheduler, which retries the same model after the hint", async (_name, fault) => {
    standin.fail("gemini-3.8-flash", fault);
    const scheduler = new RequestScheduler(schedulerProfileFor("gemini", "paid"));
    const retries: unknown[] = [];
    const answer = await scheduler.run((signal) => callVisionModel("gemini", sayHello, signal), {
      onRetry: (notice) => retries.push(notice),
    });
    expect(answer).toBe('{"ok":true}');
    expect(retries).toEqual([{ retry: 1, delayMs: expect.any(Number), reason: "rate_limited" }]);
    expect((retries[0] as { delayMs: number }).delayMs).toBeLessThanOrEqual(20);
    expect(generation().map((entry) => entry.path)).toEqual([gemini("gemini-3.8-flash"), gemini("gemini-3.8-flash")]);
  });

  it.each([
    [
      "a spent daily quota rests it",
      {
        status: 429,
        body: { error: { code: 429, message: "Quota exceeded: GenerateRequestsPerDayPerProjectPerModel", status: "RESOURCE_EXHAUSTED" } },
      },
      "gemini-3.6-flash",
    ],
    [
      "no quota at all (limit: 0) kills it",
      { status: 429, body: { error: { code: 429, message: "Quota exceeded, limit: 0", status: "RESOURCE_EXHAUSTED" } } },
      "gemini-3.6-flash",
    ],
    [
      "a 404 naming a replacement tries that next",
      {
        status: 404,
        body: {
          error: {
            code: 404,
            message: "models/gemini-3.8-flash is not found. Please use models/gemini-3.9-flash instead.",
            status: "NOT_FOUND",
          },
        },
      },
      "gemini-3.9-flash",
    ],
  ])("on the first model, %s", async (_name, fault, next) => {
    standin.fail("gemini-3.8-flash", fault);
    expect(await callVisionModel("gemini", sayHello)).toBe('{"ok":true}');
    expect(generation().map((entry) => entry.path)).toEqual([gemini("gemini-3.8-flash"), gemini(next)]);
  });

  // A key is the same for every model of the chain: a refused key or an account without credit
  // ends the chain on its first model, is never retried, and is the user's to fix, not a report.
  it.each([
    [
      "a wrong key answered 401",
      "gemini",
      "gemini-3.8-flash",
      { status: 401, body: { error: { code: 401, message: "API key not valid.", status: "UNAUTHENTICATED" } } },
      "auth",
    ],
    [
      "a wrong key answered 400 with the reason API_KEY_INVALID",
      "gemini",
      "gemini-3.8-flash",
      {
        status: 400,
        body: {
          error: {
            code: 400,
            message: "API key not valid. Please pass a valid API key.",
            status: "INVALID_ARGUMENT",
            details: [
              {
                "@type": "type.googleapis.com/google.rpc.ErrorInfo",
                reason: "API_KEY_INVALID",
                domain: "googleapis.com",
                metadata: { service: "generativelanguage.googleapis.com" },
              },
            ],
          },
        },
      },
      "auth",
    ],
    [
      "a key without credit answered 429 insufficient_quota",
      "openai",
      "gpt-6-luna",
      {
        status: 429,
        body: {
          error: {
            message: "You exceeded your current quota, please check your plan and billing details.",
            type: "insufficient_quota",
            param: null,
            code: "insufficient_quota",
          },
        },
      },
      "billing",
    ],
  ])("%s fails at once on the first model, unretried and unreported", async (_name, provider, model, fault, kind) => {
    standin.fail(model, fault, fault, fault, fault);
    const scheduler = new RequestScheduler(schedulerProfileFor(provider, "paid"));
    const retries: unknown[] = [];
    const error = await scheduler
      .run((signal) => callVisionModel(provider, sayHello, signal), { onRetry: (notice) => retries.push(notice) })
      .catch((e: unknown) => e);
    expect(classifyConnectionError(error)?.kind).toBe(kind);
    expect(attemptedModelsOf(error)).toEqual([model]);
    expect(retries).toEqual([]);
    expect(generation()).toHaveLength(1);
    expect(reportAnalysisError(error, "vision.decompose", provider)).toBe(false);
  });
});
