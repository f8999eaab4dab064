// @vitest-environment node
import { describe, expect, it } from "vitest";
import { UI_TEXTS } from "../../i18n/allTexts";
import { providersForFilter } from "../formats";
import { providerLabel } from "../vocabulary";
import {
  ALL_FILTERS,
  featureFromSelect,
  featureOptions,
  featureSelectValue,
  filterKey,
  nextRecentLimit,
  providerFromSelect,
  providerOptions,
  providerSelectValue,
  recentLimit,
} from "./usageScreen";

const GROUPS = { all: "All providers", paid: "Paid cloud only", local: "Local / self-hosted only" };
const labels = (options: { label: unknown }[]) => options.map((option) => option.label);

describe("the usage filters", () => {
  it("list the seen features in order, keep a chosen one that is gone, and label others by their text", () => {
    const options = featureOptions(["translate", "zeta", "decompose", "alpha"], "gone", "All", (f) => f.toUpperCase());
    expect(labels(options)).toEqual(["All", "DECOMPOSE", "TRANSLATE", "ALPHA", "GONE", "ZETA"]);
  });

  it("list the groups, then the period's providers in order with a divider, keeping a chosen one that is gone", () => {
    const options = providerOptions(["ollama", "mistral", "openai", "custom", "ollama"], { provider: "gemini" }, GROUPS, (provider) =>
      providerLabel(provider, UI_TEXTS.en),
    );
    expect(labels(options)).toEqual([
      ...Object.values(GROUPS),
      "OpenAI",
      "Gemini",
      "Ollama",
      UI_TEXTS.en.aiScreens.customProvider,
      "Mistral",
    ]);
    expect(options.map((option) => option.dividerBefore ?? false)).toEqual([false, false, false, true, false, false, false, false]);
  });

  it.each(["ja", "ko"] as const)("name the user's own server in the interface language (%s)", (language) => {
    expect(providerLabel("custom", UI_TEXTS[language])).toBe(UI_TEXTS[language].aiScreens.customProvider);
  });

  it.each(["all", "paid", "local", "provider:x", ""])("keep a logged provider named %j apart from the groups", (provider) => {
    const filter = providerFromSelect(providerSelectValue({ provider }));
    expect(providersForFilter(filter)).toEqual([provider]);
  });

  it.each([null, "all", "feature:x", ""])("keep a logged feature named %j apart from All", (feature) => {
    expect(featureFromSelect(featureSelectValue(feature))).toBe(feature);
  });

  it("start the recent list again at 50 on any filter change, and never page past 1,000", () => {
    const key = filterKey(ALL_FILTERS);
    expect(recentLimit({ key, limit: 150 }, key)).toBe(150);
    expect(recentLimit({ key, limit: 150 }, filterKey({ ...ALL_FILTERS, feature: "deepen" }))).toBe(50);
    expect([50, 950, 980].map(nextRecentLimit)).toEqual([100, 1000, 1000]);
  });
});
