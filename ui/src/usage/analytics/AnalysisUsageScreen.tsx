// The usage analytics under "Analysis & Usage", below the heading the settings screen gives it:
// filters, four figures, tokens by feature, usage by model with costs, the recent calls and the
// clear-history action.
import { useQueryClient } from "@tanstack/react-query";
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { interpolate, useT } from "../../i18n";
import { formatDuration } from "../../library/format";
import { CustomSelect, LabeledField, SettingsCard, failureMessage } from "../../shell";
import { USAGE_PERIODS, formatUsd, periodStartDate, providersForFilter, type UsagePeriod } from "../formats";
import { summarizeUsageCost } from "../pricing";
import { tokenUsageKeys, useRecentTokenUsage, useTokenUsageByModel, useTokenUsageFeatureBreakdown, useTokenUsageSummary } from "../queries";
import { FEATURE_ORDER, inOrder } from "../vocabulary";
import { ClearUsageHistoryPanel } from "./ClearUsageHistoryPanel";
import { FeatureBreakdownBar } from "./FeatureBreakdownBar";
import { ModelUsageTable } from "./ModelUsageTable";
import { RecentUsageList } from "./RecentUsageList";
import { StatTile } from "./StatTile";
import {
  ALL_FILTERS,
  RECENT_MAX_ROWS,
  RECENT_PAGE_SIZE,
  USAGE_RETENTION_DAYS,
  featureFromSelect,
  featureOptions,
  featureSelectValue,
  filterKey,
  isUnfiltered,
  nextRecentLimit,
  providerFromSelect,
  providerOptions,
  providerSelectValue,
  recentLimit,
  type UsageFilters,
} from "./usageScreen";
import { useUsageFormat, type UsageFormat } from "./useUsageFormat";
import "./usage.css";

export default function AnalysisUsageScreen() {
  const format = useUsageFormat();
  const { texts, number } = format;
  const allTexts = useT();
  const queryClient = useQueryClient();
  const [filters, setFilters] = useState<UsageFilters>(ALL_FILTERS);
  const [storedLimit, setStoredLimit] = useState<{ key: string; limit: number } | null>(null);

  // Taken when the period is chosen, not on every render: a bound that moved with the clock
  // would make every render a new query.
  const startDate = useMemo(() => periodStartDate(filters.period), [filters.period]);
  const providers = useMemo(() => providersForFilter(filters.provider), [filters.provider]);
  const feature = filters.feature;
  const key = filterKey(filters);
  const limit = recentLimit(storedLimit, key);

  const summary = useTokenUsageSummary({ startDate, feature, providers });
  const breakdown = useTokenUsageFeatureBreakdown({ startDate, providers });
  const byModel = useTokenUsageByModel({ startDate, feature, providers });
  const recent = useRecentTokenUsage({ startDate, feature, limit: limit + 1, providers });
  const periodModels = useTokenUsageByModel({ startDate });

  // While a larger page or other filters load, the rows on screen are the previous answer's:
  // they are cut at the limit that answer was asked with.
  const [shownLimit, setShownLimit] = useState(limit);
  if (recent.data && !recent.isPlaceholderData && shownLimit !== limit) setShownLimit(limit);
  const recentCut = recent.isPlaceholderData ? shownLimit : limit;
  const recentRows = recent.data ?? [];
  const moreExist = recentRows.length > recentCut;
  const limitReached = moreExist && recentCut >= RECENT_MAX_ROWS;

  const featureRows = useMemo(() => {
    const rows = breakdown.data ?? [];
    const order = inOrder(
      rows.map((row) => row.feature),
      FEATURE_ORDER,
    );
    return order.map((name) => rows.find((row) => row.feature === name)!);
  }, [breakdown.data]);

  const set = (change: Partial<UsageFilters>) => setFilters((current) => ({ ...current, ...change }));
  const f = texts.filters;

  const periodLabels: Record<UsagePeriod, string> = {
    all: interpolate(f.periodAll, { days: USAGE_RETENTION_DAYS }),
    month: f.periodMonth,
    "7d": f.period7d,
    "30d": f.period30d,
  };
  const hint = filters.provider === "paid" ? f.providerPaidHint : filters.provider === "local" ? f.providerLocalHint : null;

  const data = summary.data;
  const showClear = data !== undefined && !(data.totalCalls === 0 && isUnfiltered(filters));

  // Clearing the whole history takes the panel away with its focused button: the focus goes to
  // the first filter rather than to the page.
  const screen = useRef<HTMLElement | null>(null);
  const clearShown = useRef(showClear);
  useLayoutEffect(() => {
    const lost = clearShown.current && !showClear && (document.activeElement === null || document.activeElement === document.body);
    clearShown.current = showClear;
    if (lost) screen.current?.querySelector<HTMLElement>(".usage-filters .custom-select-trigger")?.focus();
  }, [showClear]);

  return (
    <section ref={screen} className="usage-screen">
      <SettingsCard>
        <div className="usage-filters">
          <LabeledField label={f.period}>
            <CustomSelect
              fullWidth
              aria-label={f.period}
              value={filters.period}
              options={USAGE_PERIODS.map((period) => ({ value: period, label: periodLabels[period] }))}
              onChange={(value) => set({ period: value as UsagePeriod })}
            />
          </LabeledField>
          <LabeledField label={f.provider}>
            <CustomSelect
              fullWidth
              aria-label={f.provider}
              value={providerSelectValue(filters.provider)}
              options={providerOptions(
                (periodModels.data ?? []).map((row) => row.provider),
                filters.provider,
                { all: f.providerAll, paid: f.providerPaid, local: f.providerLocal },
                format.provider,
              )}
              onChange={(value) => set({ provider: providerFromSelect(value) })}
            />
          </LabeledField>
          <LabeledField label={f.feature}>
            <CustomSelect
              fullWidth
              aria-label={f.feature}
              value={featureSelectValue(feature)}
              options={featureOptions(
                featureRows.map((row) => row.feature),
                feature,
                f.featureAll,
                format.feature,
              )}
              onChange={(value) => set({ feature: featureFromSelect(value) })}
            />
          </LabeledField>
        </div>
        {hint !== null && <p className="usage-caption">{hint}</p>}

        {data === undefined ? (
          summary.isError ? (
            <div className="usage-state" data-tone="error" role="alert">
              <p>{interpolate(texts.loadFailed, { message: failureMessage(allTexts, summary.error) })}</p>
              <button
                type="button"
                className="usage-button"
                disabled={summary.isFetching}
                onClick={() => void queryClient.invalidateQueries({ queryKey: tokenUsageKeys.family })}
              >
                {texts.retry}
              </button>
            </div>
          ) : (
            <p className="usage-state" role="status">
              {texts.loading}
            </p>
          )
        ) : data.totalCalls === 0 ? (
          <EmptyState filtered={!isUnfiltered(filters)} onReset={() => setFilters(ALL_FILTERS)} format={format} />
        ) : (
          <div className="usage-body" aria-busy={summary.isPlaceholderData || byModel.isPlaceholderData || breakdown.isPlaceholderData}>
            <div className="usage-stats">
              <StatTile
                label={texts.stats.totalTokens}
                value={number(data.totalTokens)}
                caption={interpolate(texts.stats.tokensInOut, {
                  input: number(data.totalPromptTokens),
                  output: number(data.totalCompletionTokens),
                })}
              />
              <StatTile label={texts.stats.totalCalls} value={number(data.totalCalls)} />
              <StatTile
                label={texts.stats.avgLatency}
                value={formatDuration(data.avgDurationMs)}
                caption={feature === null && featureRows.length > 1 ? texts.stats.avgLatencyMixed : undefined}
              />
              <CostTile rows={byModel.data} format={format} />
            </div>
            {featureRows.length > 0 && (
              <FeatureBreakdownBar rows={featureRows} selected={feature} onSelect={(chosen) => set({ feature: chosen })} format={format} />
            )}
            {byModel.data && byModel.data.length > 0 && <ModelUsageTable rows={byModel.data} format={format} />}
            <section aria-label={texts.recent.title}>
              <h3 className="usage-section-title">{texts.recent.title}</h3>
              <RecentUsageList
                rows={recentRows.length > recentCut ? recentRows.slice(0, recentCut) : recentRows}
                loading={recent.isPending}
                moreExist={moreExist}
                limitReached={limitReached}
                loadingMore={recent.isPlaceholderData}
                pageSize={RECENT_PAGE_SIZE}
                onLoadMore={() => setStoredLimit({ key, limit: nextRecentLimit(recentCut) })}
                format={format}
              />
            </section>
          </div>
        )}
      </SettingsCard>
      {showClear && <ClearUsageHistoryPanel format={format} />}
    </section>
  );
}

function CostTile({ rows, format }: { rows: Parameters<typeof summarizeUsageCost>[0] | undefined; format: UsageFormat }) {
  const stats = format.texts.stats;
  if (!rows) return <StatTile label={stats.estimatedCost} value="—" />;
  const cost = summarizeUsageCost(rows);
  const value = cost.hasCloudUsage ? `≈ ${formatUsd(cost.totalUsd)}` : cost.hasLocalUsage ? formatUsd(0) : "—";
  const caption = cost.hasUnpricedUsage
    ? stats.costExcludesCustom
    : cost.hasUnestimatedUsage
      ? stats.costExcludesUnknown
      : cost.hasLocalUsage && !cost.hasCloudUsage
        ? stats.costLocalOnly
        : undefined;
  return <StatTile label={stats.estimatedCost} value={value} caption={caption} />;
}

function EmptyState({ filtered, onReset, format }: { filtered: boolean; onReset: () => void; format: UsageFormat }) {
  const empty = format.texts.empty;
  return (
    <div className="usage-state">
      <p className="usage-state-title">{filtered ? empty.filteredTitle : empty.title}</p>
      <p className="usage-caption">{filtered ? empty.filteredBody : empty.body}</p>
      {filtered && (
        <button type="button" className="usage-button" onClick={onReset}>
          {empty.reset}
        </button>
      )}
    </div>
  );
}
