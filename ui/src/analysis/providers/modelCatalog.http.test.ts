// @vitest-environment node
// The model lists against the model-servers stand-in on 127.0.0.1: what goes on the wire, the
// paging limits and the caches written.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { start, type ModelServersStandin } from "../../../e2e/standins/modelServers";
import { installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { MAX_MODEL_LIST_PAGES, refreshModelCatalog, refreshModelRecommendations, resetModelListState } from "./modelCatalog";
import { standinAddress } from "../testing/standinEndpoints";

vi.mock("../../endpoints", async (importOriginal) => {
  const { standinEndpointsModule } = await import("../testing/standinEndpoints");
  return standinEndpointsModule(await importOriginal());
});

const KEYS = { gemini: "test-gemini-key", openai: "test-openai-key", anthropic: "test-anthropic-key" } as const;

let standin: ModelServersStandin;
let backEnd: FakeBackEnd;

beforeEach(async () => {
  standin = await start();
  standinAddress.url = standin.url;
  standin.keys = { ...KEYS };
  backEnd = installFakeBackEnd();
  backEnd.answers.set("get_api_key", (args) => KEYS[args.provider as keyof typeof KEYS] ?? null);
  resetModelListState();
});

afterEach(() => standin.stop());

const cached = (key: string) => JSON.parse(backEnd.settings.get(key) ?? "null") as Record<string, unknown> | null;

describe("model catalogues on the wire", () => {
  it("lists each provider's models with its key in its own header only, and caches them", async () => {
    for (const provider of ["gemini", "openai", "anthropic"] as const) await refreshModelCatalog(provider);
    expect(standin.log.map(({ route, method, path, authHeader, keyMatches }) => ({ route, method, path, authHeader, keyMatches }))).toEqual(
      [
        { route: "gemini", method: "GET", path: "/v1beta/models?pageSize=1000", authHeader: "x-goog-api-key", keyMatches: true },
        { route: "openai", method: "GET", path: "/v1/models", authHeader: "authorization", keyMatches: true },
        { route: "anthropic", method: "GET", path: "/v1/models?limit=1000", authHeader: "x-api-key", keyMatches: true },
      ],
    );
    for (const key of Object.values(KEYS)) expect(standin.log.some((entry) => entry.path.includes(key))).toBe(false);
    expect(cached("model_catalog_gemini")).toMatchObject({
      available: ["gemini-3.8-flash", "gemini-3.6-flash", "gemini-3.5-flash", "gemini-2.5-flash"],
      detected: ["gemini-3.8-flash", "gemini-3.6-flash", "gemini-3.5-flash", "gemini-2.5-flash"],
    });
    expect(cached("model_catalog_anthropic")).toMatchObject({ detected: ["claude-haiku-5-5", "claude-haiku-4-5-20251001"] });
    expect(cached("model_catalog_openai")).toMatchObject({ available: ["gpt-6-luna", "gpt-5.4-mini"], detected: [] });
  });

  it.each([
    ["a repeating token stops at the repeat", "repeat", 2],
    ["an endless run of tokens stops at the page limit", "endless", MAX_MODEL_LIST_PAGES],
  ] as const)("Gemini paging: %s", async (_name, paging, pages) => {
    standin.geminiPaging = paging;
    await refreshModelCatalog("gemini");
    expect(standin.log.filter((entry) => entry.route === "gemini")).toHaveLength(pages);
    expect(cached("model_catalog_gemini")).not.toBeNull();
  });

  it("keeps the cache and holds back for an hour after a failure; a forced refresh goes anyway", async () => {
    standin.fail("openai models", { status: 500 });
    expect(await refreshModelCatalog("openai")).toBeNull();
    expect(await refreshModelCatalog("openai")).toBeNull();
    expect(standin.log).toHaveLength(1);
    expect(await refreshModelCatalog("openai", { force: true })).toMatchObject({ available: ["gpt-6-luna", "gpt-5.4-mini"] });
    // Fresh now: a second call reads the cache only.
    await refreshModelCatalog("openai");
    expect(standin.log).toHaveLength(2);
  });

  it("shares one refresh between overlapping callers and asks nothing without a key", async () => {
    const [a, b] = [refreshModelCatalog("gemini"), refreshModelCatalog("gemini", { force: true })];
    expect(await a).toEqual(await b);
    expect(standin.log).toHaveLength(1);
    backEnd.answers.set("get_api_key", () => null);
    expect(await refreshModelCatalog("openai")).toBeNull();
    expect(standin.log).toHaveLength(1);
  });
});

describe("the recommendations file", () => {
  it("is fetched once a day and cached", async () => {
    const data = await refreshModelRecommendations();
    expect(data.providers.gemini.candidates).toEqual(["gemini-3.8-flash", "gemini-3.6-flash"]);
    expect(cached("model_recommendations")).toMatchObject({ data: { version: 1 } });
    await refreshModelRecommendations();
    expect(standin.log.map((entry) => [entry.route, entry.method, entry.path, entry.authHeader])).toEqual([
      ["recommendations", "GET", "/v1.json", null],
    ]);
  });

  it("falls back on the built-in list for a version it cannot read, and holds back an hour", async () => {
    standin.recommendations = { version: 2, providers: {} };
    expect((await refreshModelRecommendations()).updatedAt).toBe("2026-10-24");
    await refreshModelRecommendations();
    expect(standin.log).toHaveLength(1);
    expect(backEnd.settings.has("model_recommendations")).toBe(false);
  });
});
