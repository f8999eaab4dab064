// The galleries' grid: justified rows of cards, of which only the rows near the viewport are
// mounted; two spacers stand in for the rest.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useT } from "../../i18n";
import { useMainScroll } from "../../shell";
import {
  DEFAULT_WINDOW_OPTIONS,
  GRID_GAP,
  computeVisibleRowWindow,
  stepRowWindow,
  VISIBLE_ONLY_WINDOW_OPTIONS,
  layoutJustifiedRows,
  rowGeometry,
  sameGeometry,
  type JustifiedRow,
  type RowGeometry,
} from "../justifiedLayout";
import { recordStage } from "../../stageTiming";
import "../library.css";

export { useCardViewMode } from "../../shell";

export interface EntrySize {
  width: number;
  /** The image's height; the card chrome comes below it. */
  imageHeight: number;
}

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
/** The viewport assumed until one is measured. */
const UNMEASURED_VIEWPORT_HEIGHT = 1000;
// Rows added on each side per frame while the window grows after a jump: about eight cards.
const FILL_ROWS_PER_FRAME = 1;

interface Span {
  start: number;
  end: number;
}

interface Viewport {
  /** The viewport's top below the grid's top. */
  top: number;
  height: number;
  scrolled: boolean;
}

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
  // Kept while the rows keep their heights and counts: a reload that moves nothing keeps the
  // window and its anchoring as they are.
  const lastGeometry = useRef<RowGeometry | null>(null);
  const geometry = useMemo(() => {
    const next = rowGeometry(rows, chromeHeight);
    const last = lastGeometry.current;
    return last && sameGeometry(last, next) ? last : next;
  }, [rows, chromeHeight]);
  lastGeometry.current = geometry;
  const [span, setSpan] = useState<Span>(() => computeVisibleRowWindow(geometry, 0, UNMEASURED_VIEWPORT_HEIGHT));
  // The window last asked for: most frames of a scroll keep it, and those should not render.
  const spanRef = useRef(span);
  // The frame that grows the window on toward its target.
  const fillFrame = useRef(0);

  // The entries at the heads of the rows in view, from the middle one outward, each with how far
  // below the viewport's top its row starts; none while the gallery is at its top, which then
  // stays there. After a change, the first of them still heading a row holds the view in place
  // (else the first still there): an entry that moved into the row before would pull it a row.
  const anchor = useRef<{ key: string; offset: number }[]>([]);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const getKeyRef = useRef(getKey);
  getKeyRef.current = getKey;

  // Where the viewport lies over the grid. Read in a frame (scroll, resize, fill, the frame after
  // a change) and kept: read in every commit, it forced a layout per commit, and a burst of
  // reloads commits many times between two frames.
  const viewport = useRef<Viewport | null>(null);
  const measure = useCallback((): Viewport => {
    const grid = gridRef.current;
    const scroller = mainScroll?.current ?? null;
    let top = 0;
    let height = UNMEASURED_VIEWPORT_HEIGHT;
    if (grid) {
      const gridTop = grid.getBoundingClientRect().top;
      const measuredHeight = scroller ? scroller.clientHeight : window.innerHeight;
      if (measuredHeight > 0) {
        top = (scroller ? scroller.getBoundingClientRect().top : 0) - gridTop;
        height = measuredHeight;
      }
    }
    const measured = { top, height, scrolled: scroller ? scroller.scrollTop > 0 : window.scrollY > 0 };
    if (grid) viewport.current = measured;
    return measured;
  }, [mainScroll]);

  // The window against the main scroll container (the page itself when there is none), from the
  // viewport as last read unless `fresh`.
  const recompute = useCallback(
    (fresh = true) => {
      const { top: viewportTop, height: viewportHeight, scrolled } = (!fresh && viewport.current) || measure();
      const target = computeVisibleRowWindow(geometry, viewportTop, viewportHeight, DEFAULT_WINDOW_OPTIONS);
      const visible = computeVisibleRowWindow(geometry, viewportTop, viewportHeight, VISIBLE_ONLY_WINDOW_OPTIONS);
      const middle = (visible.start + visible.end - 1) >> 1;
      const order = [middle];
      for (let step = 1; middle + step < visible.end || middle - step >= visible.start; step += 1) {
        if (middle + step < visible.end) order.push(middle + step);
        if (middle - step >= visible.start) order.push(middle - step);
      }
      anchor.current = [];
      for (const row of scrolled && viewportTop > 0 ? order : []) {
        const head = rowsRef.current[row]?.items[0];
        if (head) anchor.current.push({ key: getKeyRef.current(head.entry), offset: geometry.tops[row] - viewportTop });
      }
      const current = spanRef.current;
      const next = stepRowWindow(current, target, visible, FILL_ROWS_PER_FRAME);
      if ((next.start !== target.start || next.end !== target.end) && fillFrame.current === 0) {
        fillFrame.current = requestAnimationFrame(() => {
          fillFrame.current = 0;
          recomputeRef.current();
        });
      }
      if (current.start === next.start && current.end === next.end) return;
      spanRef.current = next;
      setSpan(next);
    },
    [geometry, measure],
  );
  const recomputeRef = useRef(recompute);
  recomputeRef.current = recompute;
  useEffect(() => () => cancelAnimationFrame(fillFrame.current), []);

  // A new geometry takes its window at once, before the frame is painted. Scrolled down, the rows
  // in view stay where they were: entries coming or going above them, or rows above changing
  // height as a pending card turns into its picture, move the scroll position with them. The
  // browser's own anchoring cannot do it, as rows whose entries change are new elements.
  const anchoredResetKey = useRef(resetKey);
  // The frame after a change reads the viewport again: what the commit moved above the grid.
  const checkFrame = useRef(0);
  useEffect(() => () => cancelAnimationFrame(checkFrame.current), []);
  useLayoutEffect(() => {
    const grid = gridRef.current;
    const scroller = mainScroll?.current ?? null;
    const reset = anchoredResetKey.current !== resetKey;
    anchoredResetKey.current = resetKey;
    const rowOf = new Map<string, number>();
    const heads = new Set<string>();
    if (anchor.current.length > 0) {
      rows.forEach((row, index) => row.items.forEach((item) => rowOf.set(getKey(item.entry), index)));
      for (const row of rows) heads.add(getKey(row.items[0]!.entry));
    }
    const held =
      anchor.current.find((candidate) => heads.has(candidate.key)) ?? anchor.current.find((candidate) => rowOf.has(candidate.key));
    // Only a view held in place reads the layout now; at the top the viewport last read stands.
    if (grid && held && !reset) {
      const viewportTop = (scroller ? scroller.getBoundingClientRect().top : 0) - grid.getBoundingClientRect().top;
      const shift = Math.round(geometry.tops[rowOf.get(held.key)!] - viewportTop - held.offset);
      if (shift !== 0) {
        if (scroller) scroller.scrollTop += shift;
        else window.scrollBy(0, shift);
      }
      recompute(true);
    } else {
      recompute(false);
    }
    cancelAnimationFrame(checkFrame.current);
    checkFrame.current = requestAnimationFrame(() => {
      checkFrame.current = 0;
      recomputeRef.current();
    });
    // Only a new layout moves the view; the reset key is read for its change alone. Rows that
    // change while their geometry stays the same (a reload that moves nothing) keep the view.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- see above
  }, [recompute]);

  // The grid's render with its cards', and their commit, for the benches.
  useLayoutEffect(() => recordStage("gallery grid render", renderStarted));

  // Scrolling and size changes: at most one recomputation per animation frame.
  useEffect(() => {
    const grid = gridRef.current;
    const scroller = mainScroll?.current ?? null;
    let frame = 0;
    const schedule = () => {
      if (frame !== 0) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        recompute();
      });
    };
    const scrollTarget: HTMLElement | Window = scroller ?? window;
    scrollTarget.addEventListener("scroll", schedule, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(schedule);
    if (scroller) observer?.observe(scroller);
    if (grid?.parentElement) observer?.observe(grid.parentElement);
    return () => {
      scrollTarget.removeEventListener("scroll", schedule);
      observer?.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [recompute, mainScroll]);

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

interface GridRowsProps<T> {
  rows: readonly JustifiedRow<T>[];
  /** The place of the first row. */
  first: number;
  chromeHeight: number;
  getKey: (entry: T) => string;
  renderEntry: (entry: T, size: EntrySize) => ReactNode;
}

function GridRowsView<T>({ rows, first, chromeHeight, getKey, renderEntry }: GridRowsProps<T>) {
  const drawn = rows.map((row, index) => {
    const rowHeight = row.height + chromeHeight;
    // Rows are kept by place: an entry coming in above shifts a card or two between rows, and
    // only those are mounted anew (keyed by their entries, the other cards stay).
    return (
      <div key={first + index} className="justified-grid__row" style={{ height: rowHeight, marginBottom: GRID_GAP, gap: GRID_GAP }}>
        {row.items.map((item) => (
          <div key={getKey(item.entry)} className="justified-grid__cell" style={{ width: item.width, height: rowHeight }}>
            {renderEntry(item.entry, { width: item.width, imageHeight: row.height })}
          </div>
        ))}
      </div>
    );
  });
  return <>{drawn}</>;
}

/** The same rows of the same entries at the same sizes. */
function sameRows<T>(a: GridRowsProps<T>, b: GridRowsProps<T>): boolean {
  return (
    a.first === b.first &&
    a.chromeHeight === b.chromeHeight &&
    a.getKey === b.getKey &&
    a.renderEntry === b.renderEntry &&
    a.rows.length === b.rows.length &&
    a.rows.every((row, index) => {
      const other = b.rows[index]!;
      return (
        row.height === other.height &&
        row.items.length === other.items.length &&
        row.items.every((item, place) => item.entry === other.items[place]!.entry && item.width === other.items[place]!.width)
      );
    })
  );
}

// The rows mounted: a reload that changes nothing in view (an image further down analysed, a
// page that came back the same) leaves them without a render.
const GridRows = memo(GridRowsView, sameRows) as typeof GridRowsView;

/** Renders only when what it is given changes: its gallery renders on every fetch's start and end. */
export const JustifiedRowGrid = memo(JustifiedRowGridView) as typeof JustifiedRowGridView;
