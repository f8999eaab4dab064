// Tokens by feature: one bar of proportional segments and a legend whose buttons filter by
// feature. Plain elements, no chart library.
import type { FeatureUsageSummary } from "../../ipc";
import { interpolate } from "../../i18n";
import { formatShare } from "../formats";
import { featureColor } from "../vocabulary";
import type { UsageFormat } from "./useUsageFormat";

const DIMMED_SEGMENT = 0.25;
const DIMMED_BUTTON = 0.55;

export interface FeatureBreakdownBarProps {
  /** In display order. */
  rows: readonly FeatureUsageSummary[];
  /** The feature filter; null for all. */
  selected: string | null;
  onSelect: (feature: string | null) => void;
  format: UsageFormat;
}

export function FeatureBreakdownBar({ rows, selected, onSelect, format }: FeatureBreakdownBarProps) {
  const { texts, number } = format;
  const total = rows.reduce((sum, row) => sum + row.totalTokens, 0);
  const dimmed = (feature: string) => selected !== null && feature !== selected;
  return (
    <section aria-label={texts.breakdown.title}>
      <h3 className="usage-section-title">{texts.breakdown.title}</h3>
      <div className="usage-bar">
        {rows.map((row) => (
          <div
            key={row.feature}
            className="usage-bar-segment"
            data-feature={row.feature}
            title={`${format.feature(row.feature)}: ${number(row.totalTokens)}`}
            style={{
              // Every segment equal when nothing was counted; the minimum width keeps small ones visible.
              flexGrow: total > 0 ? row.totalTokens : 1,
              background: featureColor(row.feature),
              opacity: dimmed(row.feature) ? DIMMED_SEGMENT : 1,
            }}
          />
        ))}
      </div>
      <div className="usage-legend">
        {rows.map((row) => {
          const color = featureColor(row.feature);
          const chosen = selected === row.feature;
          return (
            <button
              key={row.feature}
              type="button"
              className="usage-legend-item"
              aria-pressed={chosen}
              data-feature={row.feature}
              style={{ ["--usage-item-color" as string]: color, opacity: dimmed(row.feature) ? DIMMED_BUTTON : 1 }}
              onClick={() => onSelect(chosen ? null : row.feature)}
            >
              <span className="usage-dot" style={{ background: color }} />
              <span className="usage-legend-name usage-text">{format.feature(row.feature)}</span>
              <span className="usage-legend-meta">
                {interpolate(texts.breakdown.legendItem, {
                  tokens: format.count(row.totalTokens, { one: texts.breakdown.tokensOne, other: texts.breakdown.tokensOther }),
                  share: formatShare(row.totalTokens, total, texts.breakdown.shareUnderOne),
                  calls: format.count(row.totalCalls, { one: texts.breakdown.callsOne, other: texts.breakdown.callsOther }),
                })}
              </span>
            </button>
          );
        })}
      </div>
      <p className="usage-caption">{texts.breakdown.hint}</p>
    </section>
  );
}
