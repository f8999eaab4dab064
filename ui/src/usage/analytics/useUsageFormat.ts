// What every part of the usage screen reads its texts and numbers through.
import { useMemo } from "react";
import { useI18n } from "../../i18n";
import { featureLabel } from "../vocabulary";

export function useUsageFormat() {
  const { t, locale } = useI18n();
  return useMemo(() => {
    const texts = t.analysisUsage;
    // One formatter for the language: a thousand rows format three numbers each.
    const grouping = new Intl.NumberFormat(locale);
    return {
      texts,
      number: (value: number) => grouping.format(value),
      feature: (feature: string) => featureLabel(feature, texts.features),
    };
  }, [t, locale]);
}

export type UsageFormat = ReturnType<typeof useUsageFormat>;
