// The most recent calls, newest first: a table, or a stacked list when its room is narrow.
import { memo, useLayoutEffect, useState } from "react";
import type { TokenUsageLog } from "../../ipc";
import { interpolate } from "../../i18n";
import { formatDuration } from "../../library/format";
import { parseUsageTimestamp } from "../formats";
import { featureColor } from "../vocabulary";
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

interface RowProps {
  row: TokenUsageLog;
  format: UsageFormat;
}

// Each answer brings new row objects; a row whose fields are unchanged is not drawn again, so a
// larger page draws only the rows it adds.
const sameRow = (a: RowProps, b: RowProps) =>
  a.format === b.format && (Object.keys(a.row) as (keyof TokenUsageLog)[]).every((field) => a.row[field] === b.row[field]);

const TableRow = memo(function TableRow({ row, format }: RowProps) {
  const at = when(row.createdAt);
  return (
    <div className="usage-recent-row" role="row">
      <div role="cell">
        <div className="usage-text">{at.date}</div>
        {at.time !== null && <div className="usage-sub">{at.time}</div>}
      </div>
      <div role="cell">
        <FeatureCell feature={row.feature} format={format} />
      </div>
      <div role="cell" className="usage-text">
        {format.provider(row.provider)}
      </div>
      <div role="cell" className="usage-text">
        {row.modelName}
      </div>
      <div role="cell" className="usage-number" title={tokensTooltip(row, format)}>
        <div>{format.number(row.totalTokens)}</div>
        <div className="usage-sub">{`${format.number(row.promptTokens)} → ${format.number(row.completionTokens)}`}</div>
      </div>
      <div role="cell" className="usage-number">
        {formatDuration(row.durationMs)}
      </div>
    </div>
  );
}, sameRow);

const StackedItem = memo(function StackedItem({ row, format }: RowProps) {
  const at = when(row.createdAt);
  const moment = at.time === null ? at.date : `${at.date} ${at.time}`;
  return (
    <li className="usage-stacked-item">
      <div className="usage-stacked-head">
        <FeatureCell feature={row.feature} format={format} />
        <span className="usage-sub usage-text">{`· ${format.provider(row.provider)}`}</span>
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
}, sameRow);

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
    <div ref={measured} data-layout={narrow ? "stacked" : "table"} aria-busy={loadingMore}>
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
            // Rows of a grid rather than a table: a row out of view is not laid out or painted,
            // which a table's rows cannot skip.
            <div className="usage-recent-table" role="table" aria-label={format.texts.recent.title}>
              <div role="rowgroup">
                <div className="usage-recent-row usage-recent-head" role="row">
                  <div role="columnheader">{texts.time}</div>
                  <div role="columnheader">{texts.feature}</div>
                  <div role="columnheader">{texts.provider}</div>
                  <div role="columnheader">{texts.model}</div>
                  <div role="columnheader" className="usage-number">
                    {texts.tokens}
                  </div>
                  <div role="columnheader" className="usage-number">
                    {texts.duration}
                  </div>
                </div>
              </div>
              <div role="rowgroup">
                {rows.map((row) => (
                  <TableRow key={row.id} row={row} format={format} />
                ))}
              </div>
            </div>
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
