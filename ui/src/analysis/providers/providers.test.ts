import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { callsOf, installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { absoluteHttpBase, describeBaseUrlProblem, validateBaseUrl } from "./baseUrl";
import {
  BUILTIN_MODEL_RECOMMENDATIONS,
  composeModelChain,
  peekAutoModelChain,
  readCachedCatalog,
  readRecommendations,
  resetModelListState,
  resolveAutoModelChain,
  type ModelCatalog,
} from "./modelCatalog";
import { thinkingProviderOptions } from "./modelHandles";
import { isRetiredGeminiId, isValidModelId } from "./providerKinds";
import { checkVisionProviderReady, loadSchedulerProfile, resolveCloudCallSettings } from "./visionSetup";

const catalog = (available: string[], detected: string[] = []): ModelCatalog => ({
  fetchedAt: new Date().toISOString(),
  available,
  detected,
});

describe("validateBaseUrl", () => {
  it.each([
    ["host and port without a scheme", "127.0.0.1:11434", { ok: false, problem: "protocol" }],
    ["a user name and password", "https://me:secret@example.com/v1", { ok: false, problem: "credentials" }],
    ["a query string", "https://example.com/v1?key=1", { ok: false, problem: "query" }],
    ["an empty query mark", "https://example.com/v1?", { ok: false, problem: "query" }],
    ["another scheme", "ftp://example.com", { ok: false, problem: "protocol" }],
    ["an unparsable address", "http://exa mple.com", { ok: false, problem: "invalid" }],
    [
      "plain http on a private network",
      "http://192.168.1.20:8080/v1",
      { ok: true, url: "http://192.168.1.20:8080/v1", plaintextRemote: true },
    ],
    [
      "plain http on loopback, trailing slashes cut",
      " http://127.0.0.1:1234/v1// ",
      { ok: true, url: "http://127.0.0.1:1234/v1", plaintextRemote: false },
    ],
    ["localhost names", "http://models.localhost:1/", { ok: true, url: "http://models.localhost:1", plaintextRemote: false }],
    ["IPv6 loopback", "http://[::1]:8000/v1", { ok: true, url: "http://[::1]:8000/v1", plaintextRemote: false }],
    ["https anywhere", "https://llm.example.com/api/v1", { ok: true, url: "https://llm.example.com/api/v1", plaintextRemote: false }],
  ])("%s", (_name, text, expected) => {
    expect(validateBaseUrl(text)).toEqual(expected);
  });

  it("words each problem, and sends nothing to a base without an http(s) scheme", () => {
    expect(describeBaseUrlProblem("query")).toBe("must not contain a ?query");
    expect(describeBaseUrlProblem("protocol")).toBe("must start with http:// or https://");
    expect(describeBaseUrlProblem("invalid")).toBe("is not a valid URL");
    expect(absoluteHttpBase("127.0.0.1:11434")).toBeNull();
    expect(absoluteHttpBase("http://127.0.0.1:11434/")).toBe("http://127.0.0.1:11434");
  });
});

describe("model ids", () => {
  it.each([
    ["gemini-3.5-flash", true, false],
    ["gemini-2.5-flash", true, true],
    ["Gemini-1.0-pro", true, true],
    ["gemini-2-flash", true, true],
    ["gemini-3-flash", true, false],
    ["gemini-20-flash", true, false],
    ["claude-haiku-4-5-20251001", true, false],
    ["-leading-dash", false, false],
    ["has space", false, false],
    ["a".repeat(101), false, false],
  ])("%s: valid %s, retired %s", (id, valid, retired) => {
    expect([isValidModelId(id), isRetiredGeminiId(id)]).toEqual([valid, retired]);
  });
});

describe("the recommendations document", () => {
  it("is ignored entirely unless version 1 with a providers object", () => {
    expect(readRecommendations({ version: 2, providers: { gemini: { candidates: ["x-1"] } } })).toBeNull();
    expect(readRecommendations({ version: 1, providers: [] })).toBeNull();
    expect(readRecommendations("nope")).toBeNull();
  });

  it("keeps the built-in entry where every candidate is invalid and takes the others", () => {
    const read = readRecommendations({
      version: 1,
      updatedAt: 7,
      providers: {
        gemini: { candidates: ["bad id", "-x"] },
        openai: { candidates: ["gpt-7", "no way"], exclude: "x", preferNewest: "yes" },
        other: { candidates: ["z"] },
      },
    })!;
    expect(read.updatedAt).toBe("");
    expect(read.providers.gemini).toEqual(BUILTIN_MODEL_RECOMMENDATIONS.providers.gemini);
    expect(read.providers.openai).toEqual({ candidates: ["gpt-7"], exclude: [], preferNewest: false });
    expect(Object.keys(read.providers)).toEqual(["gemini", "openai", "anthropic"]);
  });
});

describe("composeModelChain", () => {
  const builtIn = BUILTIN_MODEL_RECOMMENDATIONS;
  const preferNewest = readRecommendations({
    version: 1,
    providers: { gemini: { candidates: ["gemini-3.6-flash"], preferNewest: true, exclude: ["gemini-3.7-flash"] } },
  })!;

  it.each([
    ["nothing cached", "gemini", builtIn, null, ["gemini-3.8-flash", "gemini-3.6-flash", "gemini-3.5-flash"]],
    [
      "an available list sharing nothing leaves the chain unfiltered",
      "gemini",
      builtIn,
      catalog(["other-model"]),
      ["gemini-3.8-flash", "gemini-3.6-flash", "gemini-3.5-flash"],
    ],
    [
      "an available list filters",
      "gemini",
      builtIn,
      catalog(["gemini-3.5-flash", "gemini-3.8-flash"]),
      ["gemini-3.8-flash", "gemini-3.5-flash"],
    ],
    [
      "excluded and retired detected ids stay out",
      "gemini",
      builtIn,
      catalog([], ["gemini-3.9-flash", "gemini-3.7-flash", "gemini-2.5-flash"]),
      ["gemini-3.8-flash", "gemini-3.6-flash", "gemini-3.5-flash", "gemini-3.9-flash"],
    ],
    [
      "preferNewest puts the newest detected first",
      "gemini",
      preferNewest,
      catalog([], ["gemini-3.9-flash", "gemini-3.7-flash"]),
      ["gemini-3.9-flash", "gemini-3.6-flash", "gemini-3.8-flash", "gemini-3.5-flash"],
    ],
    ["anthropic built in", "anthropic", builtIn, null, ["claude-haiku-5-5", "claude-haiku-4-5-20251001"]],
  ] as const)("%s", (_name, provider, recommendations, cached, chain) => {
    expect(composeModelChain(provider, recommendations, cached)).toEqual(chain);
  });
});

describe("thinkingProviderOptions", () => {
  it("asks for little thinking only at the low level", () => {
    expect(thinkingProviderOptions("gemini", "low")).toEqual({ google: { thinkingConfig: { thinkingLevel: "low" } } });
    expect(thinkingProviderOptions("openai", "low")).toEqual({ openai: { reasoningEffort: "low" } });
    expect(thinkingProviderOptions("anthropic", "low")).toEqual({ anthropic: { effort: "low" } });
    expect(thinkingProviderOptions("gemini", "default")).toBeUndefined();
  });
});

describe("settings read for a call", () => {
  let backEnd: FakeBackEnd;
  afterEach(() => vi.unstubAllGlobals());
  beforeEach(() => {
    backEnd = installFakeBackEnd();
    resetModelListState();
    // No network in these: a refresh a read starts fails quietly at the key read or the fetch.
    backEnd.answers.set("get_api_key", () => null);
    vi.stubGlobal(
      "fetch",
      vi.fn(() => Promise.reject(new TypeError("Failed to fetch"))),
    );
  });

  it("reads unreadable caches as absent and drops invalid cached ids", async () => {
    backEnd.settings.set("model_recommendations", "{not json");
    backEnd.settings.set("model_catalog_gemini", JSON.stringify({ fetchedAt: 5, available: [], detected: [] }));
    expect(await peekAutoModelChain("gemini")).toEqual(["gemini-3.8-flash", "gemini-3.6-flash", "gemini-3.5-flash"]);
    expect(await readCachedCatalog("gemini")).toBeNull();
    backEnd.settings.set(
      "model_catalog_openai",
      JSON.stringify({ fetchedAt: new Date().toISOString(), available: ["gpt-5.4-mini", "bad id", 3], detected: [] }),
    );
    expect(await readCachedCatalog("openai")).toMatchObject({ available: ["gpt-5.4-mini"], detected: [] });
    expect(await peekAutoModelChain("openai")).toEqual(["gpt-5.4-mini"]);
  });

  it("answers the key, the Auto chain or the pinned model, and the thinking level", async () => {
    await expect(resolveCloudCallSettings("gemini")).rejects.toThrow('No API key saved for "gemini". Add one in Settings first.');
    backEnd.answers.set("get_api_key", () => "test-key");
    backEnd.settings.set("gemini_thinking_level", "low");
    expect(await resolveCloudCallSettings("gemini")).toEqual({
      apiKey: "test-key",
      modelIds: ["gemini-3.8-flash", "gemini-3.6-flash", "gemini-3.5-flash"],
      thinking: "low",
    });
    backEnd.settings.set("anthropic_model", "claude-pinned-1");
    backEnd.settings.set("anthropic_reasoning_level", "LOW");
    const before = callsOf(backEnd, "get_app_setting").length;
    expect(await resolveCloudCallSettings("anthropic")).toEqual({ apiKey: "test-key", modelIds: ["claude-pinned-1"], thinking: "default" });
    // A pinned model reads no cache and starts no refresh.
    expect(
      callsOf(backEnd, "get_app_setting")
        .slice(before)
        .map((args) => args.key),
    ).toEqual(["anthropic_model", "anthropic_reasoning_level"]);
  });

  it("starts a refresh when the cached lists are stale, and still answers from the cache", async () => {
    await resolveAutoModelChain("openai");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(callsOf(backEnd, "get_api_key")).toContainEqual({ provider: "openai" });
    expect(vi.mocked(fetch).mock.calls.map(([url]) => String(url))).toEqual(["https://models.quillnook.app/recommendations/v1.json"]);
  });

  it.each([
    ["gemini without a key", "gemini", {}, { kind: "missingKey", provider: "gemini" }],
    ["custom without a URL", "custom", { custom_base_url: "  " }, { kind: "customNoUrl" }],
    ["custom with a query", "custom", { custom_base_url: "http://h/v1?x=1" }, { kind: "customBadUrl", problem: "query" }],
    ["custom without a model", "custom", { custom_base_url: "http://127.0.0.1:1/v1", custom_model: " " }, { kind: "customNoModel" }],
    ["custom ready", "custom", { custom_base_url: "http://127.0.0.1:1/v1", custom_model: "qwen-vl" }, null],
    ["ollama without a model", "ollama", {}, { kind: "ollamaNoModel" }],
    ["ollama with a text model", "ollama", { ollama_model: "llama3.1:8b" }, { kind: "ollamaTextModel" }],
    ["ollama ready", "ollama", { ollama_model: "qwen2.5vl:7b" }, null],
  ])("readiness: %s", async (_name, provider, settings, problem) => {
    for (const [key, value] of Object.entries(settings)) backEnd.settings.set(key, value);
    expect(await checkVisionProviderReady(provider)).toEqual(problem);
  });

  it("loads the Gemini profile from the rate tier and the others without it", async () => {
    backEnd.settings.set("gemini_rate_tier", "paid");
    expect(await loadSchedulerProfile("gemini")).toMatchObject({ concurrency: 3, minIntervalMs: 0 });
    expect(await loadSchedulerProfile("ollama")).toMatchObject({ concurrency: 1 });
  });
});
