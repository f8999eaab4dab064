// @vitest-environment node
// One batch call against the model-servers stand-in, through each engine.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { start, type ModelServersStandin } from "../../../e2e/standins/modelServers";
import { installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { buildTranslationPrompt } from "../translationPrompt";
import { translationRefusalOf } from "../translationRefusal";
import { translateTagBatch } from "./batchCall";
import { isTranslationServerReachable, resolveTranslationModel } from "./translationCall";

let standin: ModelServersStandin;
let backEnd: FakeBackEnd;
const KEY = "sk-translation-secret";

beforeEach(async () => {
  standin = await start();
  backEnd = installFakeBackEnd();
  backEnd.answers.set("get_api_key", (args) => (args.provider === "custom_translation" ? KEY : null));
  standin.answerText = '```json\n{"smile":"미소","hat":"帽子"}\n```';
});
afterEach(async () => {
  await standin.stop();
});

const generations = () => standin.log.filter((entry) => entry.method === "POST");

describe("a batch translation call", () => {
  it.each([
    [
      "the local model server",
      "ollama",
      () => backEnd.settings.set("ollama_base_url", standin.base("ollama")),
      "/v1/chat/completions",
      false,
    ],
    [
      "the user's own server",
      "custom",
      () => {
        backEnd.settings.set("translation_provider", "custom");
        backEnd.settings.set("translation_custom_base_url", `${standin.base("custom")}/v1`);
        standin.keys.custom = KEY;
      },
      "/v1/chat/completions",
      true,
    ],
  ])("to %s sends one user message and nothing else", async (_, kind, configure, path, keyed) => {
    configure();
    expect(await isTranslationServerReachable()).toBe(true);
    const handle = await resolveTranslationModel("qwen2.5:3b");
    const result = await translateTagBatch(handle, ["Smile", "hat"], "Korean", "ko");
    expect(handle.kind).toBe(kind);
    expect(Object.fromEntries(result.translations)).toEqual({ smile: "미소" });
    expect(result.usage).toEqual({ inputTokens: 12, outputTokens: 7, totalTokens: 19 });
    const [call] = generations();
    expect(call).toMatchObject({ route: kind, path, authHeader: "authorization", bodyKeys: ["messages", "model"] });
    expect(call!.body).toEqual({
      model: "qwen2.5:3b",
      messages: [{ role: "user", content: buildTranslationPrompt(["Smile", "hat"], "Korean", "ko") }],
    });
    if (keyed) expect(call!.keyMatches).toBe(true);
  });

  it.each([
    ["a reasoning block before the answer", '<think>Map each {tag} to Korean: {"smile": ?}</think>\n{"smile":"미소"}', null],
    ["the answer in reasoning_content with empty content", "", 'The tags are {smile}. {"smile":"미소"}'],
  ])("reads the translations from %s", async (_, content, reasoning) => {
    backEnd.settings.set("translation_provider", "custom");
    backEnd.settings.set("translation_custom_base_url", `${standin.base("custom")}/v1`);
    standin.keys.custom = KEY;
    standin.answerText = content;
    standin.answerReasoning = reasoning;
    const result = await translateTagBatch(await resolveTranslationModel("reasoner"), ["smile"], "Korean", "ko");
    expect(Object.fromEntries(result.translations)).toEqual({ smile: "미소" });
  });

  // The same mending the analyses get: the translations are the answer, the counts only a note on it.
  it.each([
    ["ollama", '{"prompt_tokens":NaN,"completion_tokens":7,"total_tokens":NaN}', { inputTokens: 0, outputTokens: 7 }],
    ["custom", '{"prompt_tokens":"12","completion_tokens":Infinity}', { inputTokens: 0, outputTokens: 0 }],
  ])("%s: keeps the translations of an answer whose usage block reads %s", async (kind, usage, counts) => {
    backEnd.settings.set("ollama_base_url", standin.base("ollama"));
    backEnd.settings.set("translation_provider", kind);
    backEnd.settings.set("translation_custom_base_url", `${standin.base("custom")}/v1`);
    standin.keys.custom = KEY;
    const content = JSON.stringify('{"smile":"미소"}');
    standin.fail(`${kind} generate`, {
      status: 200,
      body: `{"id":"chatcmpl-1","object":"chat.completion","created":1700000000,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":${content}},"finish_reason":"stop"}],"usage":${usage}}`,
    });
    const result = await translateTagBatch(await resolveTranslationModel("m"), ["smile"], "Korean", "ko");
    expect(Object.fromEntries(result.translations)).toEqual({ smile: "미소" });
    expect(result.usage).toMatchObject(counts);
    expect(Number.isFinite(result.usage.totalTokens)).toBe(true);
  });

  it("sends the placeholder key to a custom server without one", async () => {
    backEnd.answers.set("get_api_key", () => null);
    backEnd.settings.set("translation_provider", "custom");
    backEnd.settings.set("translation_custom_base_url", `${standin.base("custom")}/v1`);
    standin.keys.custom = "not-needed";
    await translateTagBatch(await resolveTranslationModel("m"), ["smile"], "Korean", "ko");
    expect(generations()[0]!.keyMatches).toBe(true);
  });

  it("fails a call whose answer is over 1 MiB", async () => {
    backEnd.settings.set("ollama_base_url", standin.base("ollama"));
    standin.answerText = JSON.stringify({ smile: "미".repeat(400_000) });
    await expect(translateTagBatch(await resolveTranslationModel("m"), ["smile"], "Korean", "ko")).rejects.toThrow();
  });

  it("abandons a call that does not answer in time", async () => {
    backEnd.settings.set("ollama_base_url", standin.base("ollama"));
    standin.fail("m", { hang: true });
    await expect(translateTagBatch(await resolveTranslationModel("m"), ["smile"], "Korean", "ko", 200)).rejects.toThrow();
  });

  // A server that answers but refuses says why; only one that does not answer leaves the engine waiting.
  describe("a refused call reads as its reason", () => {
    const page = "<!DOCTYPE html><html><head><title>Welcome</title></head><body><h1>It works!</h1></body></html>";
    it.each([
      [
        "custom",
        "401 for a wrong key",
        { status: 401, body: { error: { message: "Invalid API key", type: "invalid_request_error", code: "invalid_api_key" } } },
        "key",
      ],
      [
        "custom",
        "402 for no credit",
        { status: 402, body: { error: { message: "Insufficient credits. Add more credits to continue.", code: 402 } } },
        "credit",
      ],
      [
        "custom",
        "429 insufficient_quota",
        {
          status: 429,
          body: {
            error: { message: "You exceeded your current quota.", type: "insufficient_quota", param: null, code: "insufficient_quota" },
          },
        },
        "credit",
      ],
      ["custom", "200 with a web page", { status: 200, headers: { "content-type": "text/html" }, body: page }, "notApi"],
      // JSON in no shape of a chat answer and naming no error: nothing a later call would read differently.
      ["custom", "200 with an empty object", { status: 200, body: {} }, "notApi"],
      // An error sent with a success status is no refusal: it is waited for, as the same error sent with 503 is.
      [
        "ollama",
        "200 with an error sent as a success",
        { status: 200, body: { error: { message: "Upstream overloaded", code: 503 } } },
        null,
      ],
      [
        "custom",
        "404 with a web page",
        { status: 404, headers: { "content-type": "text/html" }, body: "<html><body><h1>404 Not Found</h1></body></html>" },
        "notApi",
      ],
      [
        "ollama",
        "404 for a model not pulled",
        { status: 404, body: { error: { message: 'model "m" not found, try pulling it first', type: "api_error" } } },
        "model",
      ],
      ["custom", "503 while it loads its model", { status: 503, body: { error: { message: "Service Unavailable", code: 503 } } }, null],
    ] as const)("%s: %s", async (kind, _, fault, reason) => {
      backEnd.settings.set("ollama_base_url", standin.base("ollama"));
      backEnd.settings.set("translation_provider", kind);
      backEnd.settings.set("translation_custom_base_url", `${standin.base("custom")}/v1`);
      standin.keys.custom = KEY;
      standin.fail(`${kind} generate`, fault);
      const failure = await translateTagBatch(await resolveTranslationModel("m"), ["smile"], "Korean", "ko").then(
        () => null,
        (error: unknown) => error,
      );
      expect(failure).not.toBeNull();
      expect(translationRefusalOf(failure)).toBe(reason);
    });

    it("a server that does not answer is no refusal", async () => {
      const closed = `${standin.base("custom")}/v1`;
      await standin.stop();
      backEnd.settings.set("translation_provider", "custom");
      backEnd.settings.set("translation_custom_base_url", closed);
      const failure = await translateTagBatch(await resolveTranslationModel("m"), ["smile"], "Korean", "ko").catch(
        (error: unknown) => error,
      );
      expect(translationRefusalOf(failure)).toBeNull();
      standin = await start();
    });
  });

  it("refuses a custom server without a usable address before any request", async () => {
    backEnd.settings.set("translation_provider", "custom");
    backEnd.settings.set("translation_custom_base_url", "ftp://host");
    expect(await isTranslationServerReachable()).toBe(false);
    await expect(resolveTranslationModel("m")).rejects.toThrow("The translation server's Base URL must start with http:// or https://.");
    expect(standin.log).toEqual([]);
  });
});
