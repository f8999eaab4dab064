// The most recent calls, newest first: a table, or a stacked list when its room is narrow.
import { memo, useLayoutEffect, useState } from "react";
import type { TokenUsageLog } from "../../ipc";
import { interpolate } from "../../i18n";
import { formatDuration } from "../../library/format";
import { parseUsageTimestamp } from "../formats";
import { featureColor, providerLabel } from "../vocabulary";
import type { UsageFormat } from "./useUsageFormat";

/** Below this width of its container the list is stacked. */
export const STACKED_BELOW_PX = 480;

export interface RecentUsageListProps {
  rows: readonly TokenUsageLog[];
  /** The first answer has not arrived. */
  loading: boolean;
  moreExist: boolean;
  limitReached: boolean;
  /** A larger page is on its way; the shown rows stay meanwhile. */
  loadingMore: boolean;
  pageSize: number;
  onLoadMore: () => void;
  format: UsageFormat;
}

function useNarrow(): [(element: HTMLDivElement | null) => void, boolean] {
  const [element, setElement] = useState<HTMLDivElement | null>(null);
  const [narrow, setNarrow] = useState(false);
  useLayoutEffect(() => {
    if (!element) return;
    const measure = (width: number) => setNarrow(width < STACKED_BELOW_PX);
    measure(element.getBoundingClientRect().width);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      for (const entry of entries) measure(entry.contentRect.width);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);
  return [setElement, narrow];
}

/** The stored time as a local date and time, or as stored when it cannot be read. */
function when(createdAt: string): { date: string; time: string | null } {
  return parseUsageTimestamp(createdAt) ?? { date: createdAt, time: null };
}

function tokensTooltip(row: TokenUsageLog, format: UsageFormat): string {
  return interpolate(format.texts.recent.tokensTooltip, {
    total: format.number(row.totalTokens),
    input: format.number(row.promptTokens),
    output: format.number(row.completionTokens),
  });
}

function FeatureCell({ feature, format }: { feature: string; format: UsageFormat }) {
  return (
    <span className="usage-feature">
      <span className="usage-dot" style={{ background: featureColor(feature) }} />
      <span className="usage-text">{format.feature(feature)}</span>
    </span>
  );
}

const TableRow = memo(function TableRow({ row, format }: { row: TokenUsageLog; format: UsageFormat }) {
  const at = when(row.createdAt);
  return (
    <tr>
      <td>
        <div className="usage-text">{at.date}</div>
        {at.time !== null && <div className="usage-sub">{at.time}</div>}
      </td>
      <td>
        <FeatureCell feature={row.feature} format={format} />
      </td>
      <td className="usage-text">{providerLabel(row.provider)}</td>
      <td className="usage-text">{row.modelName}</td>
      <td className="usage-number" title={tokensTooltip(row, format)}>
        <div>{format.number(row.totalTokens)}</div>
        <div className="usage-sub">{`${format.number(row.promptTokens)} → ${format.number(row.completionTokens)}`}</div>
      </td>
      <td className="usage-number">{formatDuration(row.durationMs)}</td>
    </tr>
  );
});

const StackedItem = memo(function StackedItem({ row, format }: { row: TokenUsageLog; format: UsageFormat }) {
  const at = when(row.createdAt);
  const moment = at.time === null ? at.date : `${at.date} ${at.time}`;
  return (
    <li className="usage-stacked-item">
      <div className="usage-stacked-head">
        <FeatureCell feature={row.feature} format={format} />
        <span className="usage-sub usage-text">{`· ${providerLabel(row.provider)}`}</span>
        <span className="usage-number" title={tokensTooltip(row, format)}>
          {format.number(row.totalTokens)}
        </span>
      </div>
      <div className="usage-text">{row.modelName}</div>
      <div className="usage-sub">
        {[moment, `${format.number(row.promptTokens)} → ${format.number(row.completionTokens)}`, formatDuration(row.durationMs)].join(
          " · ",
        )}
      </div>
    </li>
  );
});

export function RecentUsageList({
  rows,
  loading,
  moreExist,
  limitReached,
  loadingMore,
  pageSize,
  onLoadMore,
  format,
}: RecentUsageListProps) {
  const [measured, narrow] = useNarrow();
  const texts = format.texts.recent;
  const count = format.number(rows.length);
  const footer = limitReached
    ? interpolate(texts.limitReached, { count })
    : moreExist
      ? interpolate(texts.shownRecent, { count })
      : interpolate(texts.shownAll, { count });

  return (
    <div ref={measured} data-layout={narrow ? "stacked" : "table"}>
      {loading ? (
        <p className="usage-caption">{texts.loading}</p>
      ) : rows.length === 0 ? null : (
        <>
          {narrow ? (
            <ul className="usage-stacked" aria-label={format.texts.recent.title}>
              {rows.map((row) => (
                <StackedItem key={row.id} row={row} format={format} />
              ))}
            </ul>
          ) : (
            <table className="usage-table" aria-label={format.texts.recent.title}>
              <thead>
                <tr>
                  <th>{texts.time}</th>
                  <th>{texts.feature}</th>
                  <th>{texts.provider}</th>
                  <th>{texts.model}</th>
                  <th className="usage-number">{texts.tokens}</th>
                  <th className="usage-number">{texts.duration}</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((row) => (
                  <TableRow key={row.id} row={row} format={format} />
                ))}
              </tbody>
            </table>
          )}
          <div className="usage-footer">
            <span className="usage-caption" role="status">
              {footer}
            </span>
            {moreExist && !limitReached && (
              <button type="button" className="usage-button" disabled={loadingMore} onClick={onLoadMore}>
                {loadingMore ? texts.loadingMore : interpolate(texts.loadMore, { count: format.number(pageSize) })}
              </button>
            )}
          </div>
        </>
      )}
    </div>
  );
}
