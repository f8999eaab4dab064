// What every part of the usage screen reads its texts and numbers through.
import { useMemo } from "react";
import { pluralText, useI18n } from "../../i18n";
import { featureLabel, providerLabel } from "../vocabulary";

export function useUsageFormat() {
  const { t, locale } = useI18n();
  return useMemo(() => {
    const texts = t.analysisUsage;
    // One formatter for the language: a thousand rows format three numbers each.
    const grouping = new Intl.NumberFormat(locale);
    return {
      texts,
      number: (value: number) => grouping.format(value),
      /** A count in a One/Other pair, by the language's plural rules. */
      count: (value: number, pair: { one: string; other: string }) => pluralText(locale, value, pair),
      feature: (feature: string) => featureLabel(feature, texts.features),
      provider: (provider: string) => providerLabel(provider, t),
    };
  }, [t, locale]);
}

export type UsageFormat = ReturnType<typeof useUsageFormat>;
