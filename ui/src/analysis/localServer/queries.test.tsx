import { renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { queryWrapper } from "../../testing/queryWrapper";
import { useEffectiveOllamaModel, useOllamaBaseUrl } from "./queries";

const BASE = "http://127.0.0.1:11434";
let backEnd: FakeBackEnd;
let wrapper: ReturnType<typeof queryWrapper>;

beforeEach(() => {
  backEnd = installFakeBackEnd();
  wrapper = queryWrapper();
});
afterEach(() => vi.unstubAllGlobals());

function serveTags(models: string[] | null) {
  vi.stubGlobal(
    "fetch",
    vi.fn(async () =>
      models === null ? new Response("", { status: 500 }) : new Response(JSON.stringify({ models: models.map((name) => ({ name })) })),
    ),
  );
}

describe("useEffectiveOllamaModel", () => {
  it.each([
    ["no saved model", null, ["qwen2.5vl:7b"], { match: "none" }],
    ["the list cannot be read", "qwen2.5vl", null, { configured: "qwen2.5vl", effective: "qwen2.5vl", match: "none" }],
    ["a latest alias", "qwen2.5vl", ["qwen2.5vl:7b"], { configured: "qwen2.5vl", effective: "qwen2.5vl:7b", match: "latest-alias" }],
  ])("%s", async (_name, saved, installed, expected) => {
    if (saved) backEnd.settings.set("ollama_model", saved);
    serveTags(installed);
    const { result } = renderHook(() => useEffectiveOllamaModel(BASE, true), { wrapper });
    await waitFor(() => expect(result.current).toEqual(expected));
  });

  it("reads the default base URL until one is saved", async () => {
    const { result } = renderHook(() => useOllamaBaseUrl(), { wrapper });
    expect(result.current).toBe(BASE);
    backEnd.settings.set("ollama_base_url", "http://10.0.0.2:11434");
    const saved = renderHook(() => useOllamaBaseUrl(), { wrapper: queryWrapper() });
    await waitFor(() => expect(saved.result.current).toBe("http://10.0.0.2:11434"));
  });
});
