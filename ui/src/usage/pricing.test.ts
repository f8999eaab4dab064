// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { ModelUsageBreakdown } from "../ipc";
import { estimateCostUsd, findModelRate, priceModelUsage, summarizeUsageCost } from "./pricing";

const row = (provider: string, modelName: string, promptTokens = 1_000_000, completionTokens = 1_000_000): ModelUsageBreakdown => ({
  provider,
  modelName,
  totalCalls: 1,
  promptTokens,
  completionTokens,
  totalTokens: 1,
});

describe("the price of a model", () => {
  it.each([
    ["openai", "gpt-5.4-mini", [0.75, 4.5, false]],
    ["openai", "gpt-6-luna", [2.5, 10, true]],
    ["openai", "gpt-4o-mini-2024", [0.15, 0.6, false]],
    ["openai", "gpt-5.4-nano", [0.05, 0.4, false]],
    ["anthropic", "claude-haiku-4-5-20251001", [1, 5, false]],
    ["anthropic", "claude-haiku-5-5", [0.1, 0.5, false]],
    ["anthropic", "claude-3-haiku", [0.8, 4, false]],
    ["gemini", "gemini-3.5-flash", [0.3, 2.5, false]],
    ["gemini", "GEMINI-3.5-FLASH", [0.3, 2.5, false]],
    ["anthropic", "Claude-OPUS-4", [15, 75, false]],
    ["gemini", "gemini-flash-pro", [0.3, 2.5, false]],
    ["gemini", "gemini-2.5-pro", [1.25, 5, false]],
  ])("%s %s: input, output per million, approximate", (provider, model, [input, output, approximate]) => {
    expect(findModelRate(provider, model)).toEqual({ inputUsdPerMillion: input, outputUsdPerMillion: output, approximate });
  });

  it.each(["ollama", "custom", "mistral", "constructor", "__proto__", ""])("is none for the unpriced provider %j", (provider) => {
    expect(findModelRate(provider, "gpt-4o")).toBeNull();
    expect(estimateCostUsd(row(provider, "gpt-4o"))).toBe(0);
  });

  it("charges input and output tokens only: 1M + 1M on gpt-4o cost 12.5", () => {
    const oddTotal = { ...row("openai", "gpt-4o-2024-08-06"), totalTokens: 9_999_999 };
    expect(estimateCostUsd(oddTotal)).toBe(12.5);
    expect(priceModelUsage(row("openai", "gpt-4o"))).toEqual({ kind: "priced", usd: 12.5, approximate: false });
  });

  it.each([
    ["ollama", { kind: "free" }],
    ["custom", { kind: "unpriced" }],
    ["mistral", { kind: "unpriced" }],
    ["openai", { kind: "priced", usd: 12.5, approximate: true }],
  ])("prices a %s row as %j", (provider, price) => {
    expect(priceModelUsage(row(provider, "no-such-model"))).toEqual(price);
  });
});

describe("summarizeUsageCost", () => {
  const none = { totalUsd: 0, hasCloudUsage: false, hasLocalUsage: false, hasUnpricedUsage: false, hasUnestimatedUsage: false };
  it.each([
    ["no rows", [], none],
    ["only ollama", [row("ollama", "llava")], { ...none, hasLocalUsage: true }],
    ["only custom", [row("custom", "my-model")], { ...none, hasUnpricedUsage: true }],
    [
      "custom and openai",
      [row("custom", "x"), row("openai", "gpt-4o")],
      { ...none, totalUsd: 12.5, hasCloudUsage: true, hasUnpricedUsage: true },
    ],
    ["an unknown provider", [row("mistral", "pixtral")], { ...none, hasCloudUsage: true, hasUnestimatedUsage: true }],
    [
      "two priced providers",
      [row("openai", "gpt-4o"), row("gemini", "gemini-flash", 2_000_000, 0)],
      { ...none, totalUsd: 13.1, hasCloudUsage: true },
    ],
  ])("%s", (_, rows, summary) => {
    const got = summarizeUsageCost(rows);
    expect({ ...got, totalUsd: Math.round(got.totalUsd * 1e9) / 1e9 }).toEqual(summary);
  });
});
