// The usage screen's filter logic: the options of its selects, how a select's value maps to a
// filter, and the paging of the recent list.
import type { SelectOption } from "../../shell";
import type { ProviderFilter, UsagePeriod } from "../formats";
import { FEATURE_ORDER, PROVIDER_ORDER, inOrder } from "../vocabulary";

export const RECENT_PAGE_SIZE = 50;
export const RECENT_MAX_ROWS = 1000;
/** How long records are kept; records older than this are pruned at start-up. */
export const USAGE_RETENTION_DAYS = 90;

export interface UsageFilters {
  period: UsagePeriod;
  /** null: every feature. */
  feature: string | null;
  provider: ProviderFilter;
}

export const ALL_FILTERS: UsageFilters = { period: "all", feature: null, provider: "all" };

export const isUnfiltered = (filters: UsageFilters) => filters.period === "all" && filters.feature === null && filters.provider === "all";

/** One text per combination of filters; logged texts are free, so it is built unambiguously. */
export const filterKey = (filters: UsageFilters) => JSON.stringify([filters.period, filters.feature, filters.provider]);

// Select values: the fixed choices are bare words, a logged value carries a prefix, so no
// provider or feature text can pass for a fixed choice.
const FEATURE_PREFIX = "feature:";
const PROVIDER_PREFIX = "provider:";
export const ALL_VALUE = "all";

export const featureSelectValue = (feature: string | null) => (feature === null ? ALL_VALUE : FEATURE_PREFIX + feature);
export const featureFromSelect = (value: string): string | null =>
  value.startsWith(FEATURE_PREFIX) ? value.slice(FEATURE_PREFIX.length) : null;

export const providerSelectValue = (filter: ProviderFilter) => (typeof filter === "string" ? filter : PROVIDER_PREFIX + filter.provider);
export function providerFromSelect(value: string): ProviderFilter {
  if (value.startsWith(PROVIDER_PREFIX)) return { provider: value.slice(PROVIDER_PREFIX.length) };
  return value === "paid" || value === "local" ? value : "all";
}

/** The features seen, and the chosen one even when it is no longer among them. */
export function featureOptions(seen: readonly string[], selected: string | null, allLabel: string, label: (feature: string) => string) {
  const features = inOrder(selected === null ? seen : [...seen, selected], FEATURE_ORDER);
  return [
    { value: ALL_VALUE, label: allLabel },
    ...features.map((feature) => ({ value: featureSelectValue(feature), label: label(feature) })),
  ];
}

/** The groups, then the period's providers and the chosen one even when it is no longer among them. */
export function providerOptions(
  seen: readonly string[],
  selected: ProviderFilter,
  groups: { all: string; paid: string; local: string },
  label: (provider: string) => string,
) {
  const single = typeof selected === "string" ? [] : [selected.provider];
  const providers = inOrder([...seen, ...single], PROVIDER_ORDER);
  const options: SelectOption[] = [
    { value: ALL_VALUE, label: groups.all },
    { value: "paid", label: groups.paid },
    { value: "local", label: groups.local },
  ];
  providers.forEach((provider, index) =>
    options.push({ value: providerSelectValue({ provider }), label: label(provider), dividerBefore: index === 0 }),
  );
  return options;
}

/** The recent list's row limit: the stored one for these filters, else the first page. */
export function recentLimit(stored: { key: string; limit: number } | null, key: string): number {
  return stored !== null && stored.key === key ? stored.limit : RECENT_PAGE_SIZE;
}

export const nextRecentLimit = (limit: number) => Math.min(limit + RECENT_PAGE_SIZE, RECENT_MAX_ROWS);
