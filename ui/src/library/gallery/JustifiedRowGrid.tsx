// The galleries' grid: justified rows of cards, of which only the rows near the viewport are
// mounted; two spacers stand in for the rest.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useT } from "../../i18n";
import { useMainScroll } from "../../shell";
import { GRID_GAP, layoutJustifiedRows } from "../justifiedLayout";
import { recordStage } from "../../stageTiming";
import { GridRows, type EntrySize } from "./GridRows";
import { useRowWindow } from "./useRowWindow";
import "../library.css";

export { useCardViewMode } from "../../shell";
export type { EntrySize } from "./GridRows";

export interface JustifiedRowGridProps<T> {
  entries: readonly T[];
  getKey: (entry: T) => string;
  getAspectRatio: (entry: T) => number;
  /** The tallest an entry can be drawn sharp; rows are held below it (see layoutJustifiedRows). */
  getMaxHeight?: (entry: T) => number;
  chromeHeight: number;
  targetRowHeight: number;
  renderEntry: (entry: T, size: EntrySize) => ReactNode;
  /** A new value scrolls back to the top. */
  resetKey: string;
  hasMore: boolean;
  isLoadingMore: boolean;
  onLoadMore: () => void;
}

/** How far below the loaded rows the next page is asked for. */
export const LOAD_MORE_MARGIN_PX = 1200;

function JustifiedRowGridView<T>({
  entries,
  getKey,
  getAspectRatio,
  getMaxHeight,
  chromeHeight,
  targetRowHeight,
  renderEntry,
  resetKey,
  hasMore,
  isLoadingMore,
  onLoadMore,
}: JustifiedRowGridProps<T>) {
  const mainScroll = useMainScroll();
  const loadingMore = useT().vault.loadingMore;
  const renderStarted = performance.now();
  const gridRef = useRef<HTMLDivElement>(null);
  const markerRef = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);

  const rows = useMemo(
    () => layoutJustifiedRows(entries, getAspectRatio, width, targetRowHeight, GRID_GAP, getMaxHeight),
    [entries, getAspectRatio, width, targetRowHeight, getMaxHeight],
  );
  const { geometry, span, recompute } = useRowWindow({ gridRef, mainScroll, rows, chromeHeight, getKey, resetKey });

  // The grid's render with its cards', and their commit, for the benches.
  useLayoutEffect(() => recordStage("gallery grid render", renderStarted));

  // The grid's own width: read when it appears, and again in the frame after every change.
  useLayoutEffect(() => {
    const grid = gridRef.current;
    if (!grid) return;
    setWidth(grid.clientWidth);
    if (typeof ResizeObserver === "undefined") return;
    let frame = 0;
    const observer = new ResizeObserver(() => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => setWidth(grid.clientWidth));
    });
    observer.observe(grid);
    return () => {
      observer.disconnect();
      cancelAnimationFrame(frame);
    };
  }, []);

  // A new reset key (not the first) returns the gallery to its top.
  const lastResetKey = useRef(resetKey);
  useLayoutEffect(() => {
    if (lastResetKey.current === resetKey) return;
    lastResetKey.current = resetKey;
    const scroller = mainScroll?.current;
    if (scroller) scroller.scrollTop = 0;
    else window.scrollTo(0, 0);
    recompute();
  }, [resetKey, mainScroll, recompute]);

  // The next page, once the end of the loaded rows comes within the margin.
  const loadMore = useRef(onLoadMore);
  loadMore.current = onLoadMore;
  const watching = hasMore && !isLoadingMore && width > 0;
  useEffect(() => {
    const marker = markerRef.current;
    if (!watching || !marker || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (records) => {
        if (records.some((record) => record.isIntersecting)) loadMore.current();
      },
      { root: mainScroll?.current ?? null, rootMargin: `0px 0px ${LOAD_MORE_MARGIN_PX}px 0px` },
    );
    observer.observe(marker);
    return () => observer.disconnect();
  }, [watching, entries.length, mainScroll]);

  // A window from an older geometry is cut to the rows there are.
  const start = Math.min(span.start, geometry.count);
  const end = Math.min(Math.max(span.end, start), geometry.count);
  const spacerAbove = geometry.tops[start];
  const spacerBelow = geometry.totalHeight - geometry.tops[end];

  return (
    <div ref={gridRef} className="justified-grid">
      <div style={{ height: spacerAbove }} aria-hidden="true" />
      <GridRows rows={rows.slice(start, end)} first={start} chromeHeight={chromeHeight} getKey={getKey} renderEntry={renderEntry} />
      <div style={{ height: spacerBelow }} aria-hidden="true" />
      <div ref={markerRef} style={{ height: 1 }} aria-hidden="true" />
      {isLoadingMore ? (
        <div role="status" className="justified-grid__more">
          {loadingMore}
        </div>
      ) : null}
    </div>
  );
}

/** Renders only when what it is given changes: its gallery renders on every fetch's start and end. */
export const JustifiedRowGrid = memo(JustifiedRowGridView) as typeof JustifiedRowGridView;
