// Estimated cost of model calls in US dollars, from per-model usage rows. Prices are per million
// tokens; the first rate of a provider whose test passes wins, so a longer name stands before
// its prefix. Local calls are free; the user's own server has no known price.
import type { ModelUsageBreakdown } from "../ipc";

export interface ModelRate {
  /** Tested against the lower-cased model name. */
  readonly matches: (model: string) => boolean;
  readonly inputUsdPerMillion: number;
  readonly outputUsdPerMillion: number;
}

export interface ProviderPricing {
  readonly rates: readonly ModelRate[];
  readonly fallback: { readonly inputUsdPerMillion: number; readonly outputUsdPerMillion: number };
}

const startsWith =
  (...prefixes: string[]) =>
  (model: string) =>
    prefixes.some((prefix) => model.startsWith(prefix));
const contains = (part: string) => (model: string) => model.includes(part);
const rate = (matches: (model: string) => boolean, inputUsdPerMillion: number, outputUsdPerMillion: number): ModelRate => ({
  matches,
  inputUsdPerMillion,
  outputUsdPerMillion,
});

export const PRICING_TABLE: Readonly<Record<string, ProviderPricing>> = {
  openai: {
    rates: [
      rate(startsWith("gpt-4o-mini"), 0.15, 0.6),
      rate(startsWith("gpt-4o"), 2.5, 10),
      rate(startsWith("gpt-4.1-mini"), 0.4, 1.6),
      rate(startsWith("gpt-4.1"), 2, 8),
      rate(startsWith("gpt-5.4-mini"), 0.75, 4.5),
      rate(startsWith("gpt-5-nano", "gpt-5.4-nano"), 0.05, 0.4),
      rate(startsWith("gpt-5-mini"), 0.25, 2),
    ],
    fallback: { inputUsdPerMillion: 2.5, outputUsdPerMillion: 10 },
  },
  anthropic: {
    rates: [
      rate(contains("haiku-5-5"), 0.1, 0.5),
      rate(contains("haiku-4-5"), 1, 5),
      rate(contains("haiku"), 0.8, 4),
      rate(contains("opus"), 15, 75),
      rate(contains("sonnet"), 3, 15),
    ],
    fallback: { inputUsdPerMillion: 3, outputUsdPerMillion: 15 },
  },
  gemini: {
    rates: [rate(contains("flash"), 0.3, 2.5), rate(contains("pro"), 1.25, 5)],
    fallback: { inputUsdPerMillion: 0.3, outputUsdPerMillion: 2.5 },
  },
};

/** The providers that bill per token, in table order. */
export const PAID_PROVIDERS: readonly string[] = Object.keys(PRICING_TABLE);
/** A local server (free) and the user's own server (cost unknown). */
export const LOCAL_PROVIDERS: readonly string[] = ["ollama", "custom"];

export interface FoundRate {
  inputUsdPerMillion: number;
  outputUsdPerMillion: number;
  /** No listed rate matched: the provider's fallback was used. */
  approximate: boolean;
}

const pricingOf = (provider: string): ProviderPricing | undefined =>
  Object.prototype.hasOwnProperty.call(PRICING_TABLE, provider) ? PRICING_TABLE[provider] : undefined;

/** The rate of a model, or null for a provider the table does not price. */
export function findModelRate(provider: string, modelName: string): FoundRate | null {
  const pricing = pricingOf(provider);
  if (!pricing) return null;
  const model = modelName.toLowerCase();
  const listed = pricing.rates.find((entry) => entry.matches(model));
  const chosen = listed ?? pricing.fallback;
  return { inputUsdPerMillion: chosen.inputUsdPerMillion, outputUsdPerMillion: chosen.outputUsdPerMillion, approximate: !listed };
}

type PricedRow = Pick<ModelUsageBreakdown, "provider" | "modelName" | "promptTokens" | "completionTokens">;

/** Dollars for one row's input and output tokens; 0 for local or unpriced providers. */
export function estimateCostUsd(row: PricedRow): number {
  if (row.provider === "ollama") return 0;
  const found = findModelRate(row.provider, row.modelName);
  if (!found) return 0;
  return (row.promptTokens / 1_000_000) * found.inputUsdPerMillion + (row.completionTokens / 1_000_000) * found.outputUsdPerMillion;
}

export type ModelPrice = { kind: "free" } | { kind: "unpriced" } | { kind: "priced"; usd: number; approximate: boolean };

export function priceModelUsage(row: PricedRow): ModelPrice {
  if (row.provider === "ollama") return { kind: "free" };
  const found = row.provider === "custom" ? null : findModelRate(row.provider, row.modelName);
  if (!found) return { kind: "unpriced" };
  return { kind: "priced", usd: estimateCostUsd(row), approximate: found.approximate };
}

export interface UsageCostSummary {
  totalUsd: number;
  hasCloudUsage: boolean;
  hasLocalUsage: boolean;
  hasUnpricedUsage: boolean;
  hasUnestimatedUsage: boolean;
}

export function summarizeUsageCost(rows: readonly PricedRow[]): UsageCostSummary {
  const summary: UsageCostSummary = {
    totalUsd: 0,
    hasCloudUsage: false,
    hasLocalUsage: false,
    hasUnpricedUsage: false,
    hasUnestimatedUsage: false,
  };
  for (const row of rows) {
    if (row.provider === "custom") summary.hasUnpricedUsage = true;
    else if (row.provider === "ollama") summary.hasLocalUsage = true;
    else {
      summary.hasCloudUsage = true;
      if (pricingOf(row.provider)) summary.totalUsd += estimateCostUsd(row);
      else summary.hasUnestimatedUsage = true;
    }
  }
  return summary;
}
