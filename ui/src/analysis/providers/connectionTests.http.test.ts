// @vitest-environment node
// "Test connection" against the model-servers stand-in.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { start, type ModelServersStandin } from "../../../e2e/standins/modelServers";
import { installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { testOllamaServer, testOpenAiCompatibleServer } from "./connectionTests";

let standin: ModelServersStandin;
let backEnd: FakeBackEnd;
let key: string | null;

beforeEach(async () => {
  standin = await start();
  backEnd = installFakeBackEnd();
  key = "test-custom-key";
  standin.keys.custom = key;
  backEnd.answers.set("get_api_key", () => key);
});
afterEach(() => standin.stop());

describe("testOpenAiCompatibleServer", () => {
  it.each([
    ["a {data} list with the model", "data", "qwen-vl", { status: "ok" }],
    ["a plain array with the model", "array", "qwen-vl", { status: "ok" }],
    ["a plain array without it", "array", "llava", { status: "ok", missingModel: "llava" }],
    ["no model typed", "data", " ", { status: "ok" }],
  ] as const)("%s", async (_name, shape, model, result) => {
    standin.customListShape = shape;
    expect(await testOpenAiCompatibleServer(`${standin.base("custom")}/v1/`, "custom", model)).toEqual(result);
    expect(standin.log.map(({ method, path, authHeader, keyMatches }) => ({ method, path, authHeader, keyMatches }))).toEqual([
      { method: "GET", path: "/v1/models", authHeader: "authorization", keyMatches: true },
    ]);
  });

  it("sends no credential without a key, and classifies a 404 and a 401", async () => {
    key = null;
    expect(await testOpenAiCompatibleServer(`${standin.base("custom")}/v1`, "custom")).toEqual({ status: "ok" });
    expect(standin.log[0]!.authHeader).toBeNull();

    const notFound = await testOpenAiCompatibleServer(`${standin.base("custom")}/wrong`, "custom");
    expect(notFound).toMatchObject({ status: "error", kind: "notFound" });
    expect((notFound as { detail: string }).detail).toContain("HTTP 404 Not Found — GET http://127.0.0.1:");

    standin.fail("custom models", { status: 401 });
    expect(await testOpenAiCompatibleServer(`${standin.base("custom")}/v1`, "custom")).toMatchObject({ status: "error", kind: "auth" });
  });

  it("sends nothing to an address that fails the check, and reads a closed port as network", async () => {
    expect(await testOpenAiCompatibleServer("127.0.0.1:8080/v1", "custom")).toBeNull();
    expect(await testOpenAiCompatibleServer(`http://user:pw@127.0.0.1:1/v1`, "custom")).toBeNull();
    expect(standin.log).toEqual([]);
    const url = standin.url;
    await standin.stop();
    expect(await testOpenAiCompatibleServer(`${url}/custom/v1`, "custom")).toMatchObject({ status: "error", kind: "network" });
    standin = await start();
  });
});

describe("testOllamaServer", () => {
  it.each([
    ["no model", undefined, { status: "ok" }],
    ["the installed tag", "qwen2.5vl:7b", { status: "ok" }],
    ["a saved base name analysis resolves to the installed tag", "qwen2.5vl", { status: "ok" }],
    ["a model not installed", "llava:13b", { status: "ok", missingModel: "llava:13b" }],
  ])("%s", async (_name, model, result) => {
    expect(await testOllamaServer(standin.base("ollama"), model)).toEqual(result);
  });

  it("asks nothing of a base URL without a scheme and classifies a failing server", async () => {
    expect(await testOllamaServer("127.0.0.1:11434")).toBeNull();
    standin.fail("ollama version", { status: 404 });
    expect(await testOllamaServer(standin.base("ollama"))).toMatchObject({ status: "error", kind: "notFound" });
    expect(standin.log.map((entry) => entry.path)).toEqual(["/api/version"]);
  });
});
