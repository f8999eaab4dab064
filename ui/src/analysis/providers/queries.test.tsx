import { renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { queryWrapper } from "../../testing/queryWrapper";
import { I18nProvider } from "../../i18n";
import { useProviderConnectionStatus, useVisionSetupMessage } from "./queries";

let backEnd: FakeBackEnd;
let wrapper: ReturnType<typeof queryWrapper>;

beforeEach(() => {
  backEnd = installFakeBackEnd();
  wrapper = queryWrapper();
});
afterEach(() => vi.unstubAllGlobals());

describe("useProviderConnectionStatus", () => {
  it.each([
    ["nothing set: Gemini without a key", {}, false, { tier: "cloud", connected: false, label: "Cloud · Missing Key" }],
    ["a cloud key and Auto", { vision_provider: "openai" }, true, { tier: "cloud", connected: true, label: "Cloud · OpenAI / auto" }],
    [
      "a cloud key and a pinned model",
      { vision_provider: "anthropic", anthropic_model: "claude-haiku-5-5" },
      true,
      { tier: "cloud", connected: true, label: "Cloud · Anthropic / claude-haiku-5-5" },
    ],
    [
      "a custom server",
      { vision_provider: "custom", custom_base_url: "http://127.0.0.1:4321/v1/", custom_model: " qwen-vl " },
      false,
      { tier: "custom", connected: true, label: "Custom · 127.0.0.1:4321 / qwen-vl" },
    ],
    [
      "a custom server with a query in its address",
      { vision_provider: "custom", custom_base_url: "http://127.0.0.1:4321/v1?x", custom_model: "qwen-vl" },
      false,
      { tier: "custom", connected: false, label: "Custom · Not configured" },
    ],
  ])("%s", async (_name, settings, hasKey, expected) => {
    for (const [key, value] of Object.entries(settings)) backEnd.settings.set(key, value);
    backEnd.answers.set("has_api_key", () => hasKey);
    const { result } = renderHook(() => useProviderConnectionStatus(), { wrapper });
    await waitFor(() => expect(result.current).toEqual(expected));
  });

  it("asks the local server and reads Disconnected when it does not answer, or a bare host:port", async () => {
    const fetchMock = vi.fn(async (url: string) => {
      if (url === "http://127.0.0.1:11434/api/version") return new Response(JSON.stringify({ version: "0.7.1" }));
      throw new TypeError("Failed to fetch");
    });
    vi.stubGlobal("fetch", fetchMock);
    backEnd.settings.set("vision_provider", "ollama");
    backEnd.settings.set("ollama_model", "qwen2.5vl");
    const running = renderHook(() => useProviderConnectionStatus(), { wrapper });
    await waitFor(() => expect(running.result.current).toEqual({ tier: "local", connected: true, label: "Local · Ollama / qwen2.5vl" }));
    running.unmount();
    const asked = fetchMock.mock.calls.length;

    backEnd.settings.set("ollama_base_url", "127.0.0.1:11434");
    const bare = renderHook(() => useProviderConnectionStatus(), { wrapper });
    await waitFor(() => expect(bare.result.current.label).toBe("Local · Disconnected"));
    // Nothing is sent for an address that would resolve against the page's own origin.
    expect(fetchMock.mock.calls.slice(asked)).toEqual([]);
  });
});

describe("the title bar's local server status", () => {
  it("asks only the stored address, never the default while the stored one loads", async () => {
    const fetchMock = vi.fn(async (url: string) => {
      if (url === "http://127.0.0.1:9999/api/version") return new Response(JSON.stringify({ version: "0.7.1" }));
      throw new TypeError("Failed to fetch");
    });
    vi.stubGlobal("fetch", fetchMock);
    backEnd.settings.set("vision_provider", "ollama");
    backEnd.settings.set("ollama_model", "qwen2.5vl");
    let release!: () => void;
    const stored = new Promise<string>((resolve) => (release = () => resolve("http://127.0.0.1:9999")));
    backEnd.answers.set("get_app_setting", (args) =>
      args.key === "ollama_base_url" ? stored : (backEnd.settings.get(args.key as string) ?? null),
    );
    const { result } = renderHook(() => useProviderConnectionStatus(), { wrapper });
    await waitFor(() =>
      expect(backEnd.calls.some(([command, args]) => command === "get_app_setting" && args.key === "ollama_base_url")).toBe(true),
    );
    // Whatever the page would ask before the address arrives, it has asked by the time the
    // model setting, read alongside, is in.
    await waitFor(() =>
      expect(backEnd.calls.some(([command, args]) => command === "get_app_setting" && args.key === "ollama_model")).toBe(true),
    );
    release();
    await waitFor(() => expect(result.current).toEqual({ tier: "local", connected: true, label: "Local · Ollama / qwen2.5vl" }));
    expect(fetchMock.mock.calls.map(([url]) => url)).toEqual(["http://127.0.0.1:9999/api/version"]);
  });
});

describe("useVisionSetupMessage", () => {
  it.each([
    [{ kind: "missingKey", provider: "openai" }, "API key required", "No API key is saved for OpenAI. Add one in Settings first."],
    [
      { kind: "customBadUrl", problem: "query" },
      "AI setup required",
      "The Custom provider's Base URL isn't valid: Remove the ?query part — the app adds the path itself.",
    ],
    [
      { kind: "ollamaTextModel" },
      "AI setup required",
      "The selected model is a text-only model that can't read images. Choose a vision model.",
    ],
  ] as const)("%j", (problem, title, message) => {
    const { result } = renderHook(() => useVisionSetupMessage(problem), { wrapper: I18nProvider });
    expect(result.current?.title).toBe(title);
    expect(result.current?.message).toBe(message);
  });
});
