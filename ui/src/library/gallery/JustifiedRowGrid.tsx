// The galleries' grid: justified rows of cards, of which only the rows near the viewport are
// mounted; two spacers stand in for the rest. Also the density setting and toggle, the loading
// skeleton and the card of an import still running.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent,
  type ReactNode,
} from "react";
import { useMainScroll } from "../../shell/primitives";
import {
  DEFAULT_WINDOW_OPTIONS,
  GALLERY_DENSITIES,
  GRID_GAP,
  computeVisibleRowWindow,
  stepRowWindow,
  VISIBLE_ONLY_WINDOW_OPTIONS,
  layoutJustifiedRows,
  normalizeGalleryDensity,
  rowGeometry,
  type GalleryDensity,
  type PendingImport,
} from "../justifiedLayout";
import "../library.css";

export { useCardViewMode } from "../../shell/primitives";

export interface EntrySize {
  width: number;
  /** The image's height; the card chrome comes below it. */
  imageHeight: number;
}

export interface JustifiedRowGridProps<T> {
  entries: readonly T[];
  getKey: (entry: T) => string;
  getAspectRatio: (entry: T) => number;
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

export function JustifiedRowGrid<T>({
  entries,
  getKey,
  getAspectRatio,
  chromeHeight,
  targetRowHeight,
  renderEntry,
  resetKey,
  hasMore,
  isLoadingMore,
  onLoadMore,
}: JustifiedRowGridProps<T>) {
  const mainScroll = useMainScroll();
  const gridRef = useRef<HTMLDivElement>(null);
  const markerRef = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);

  const rows = useMemo(
    () => layoutJustifiedRows(entries, getAspectRatio, width, targetRowHeight),
    [entries, getAspectRatio, width, targetRowHeight],
  );
  const geometry = useMemo(() => rowGeometry(rows, chromeHeight), [rows, chromeHeight]);
  const [span, setSpan] = useState<Span>(() => computeVisibleRowWindow(geometry, 0, UNMEASURED_VIEWPORT_HEIGHT));
  // The window last asked for: most frames of a scroll keep it, and those should not render.
  const spanRef = useRef(span);
  // The frame that grows the window on toward its target.
  const fillFrame = useRef(0);

  // The window against the main scroll container (the page itself when there is none).
  const recompute = useCallback(() => {
    const grid = gridRef.current;
    let viewportTop = 0;
    let viewportHeight = UNMEASURED_VIEWPORT_HEIGHT;
    if (grid) {
      const scroller = mainScroll?.current ?? null;
      const gridTop = grid.getBoundingClientRect().top;
      const measuredHeight = scroller ? scroller.clientHeight : window.innerHeight;
      if (measuredHeight > 0) {
        viewportTop = (scroller ? scroller.getBoundingClientRect().top : 0) - gridTop;
        viewportHeight = measuredHeight;
      }
    }
    const target = computeVisibleRowWindow(geometry, viewportTop, viewportHeight, DEFAULT_WINDOW_OPTIONS);
    const visible = computeVisibleRowWindow(geometry, viewportTop, viewportHeight, VISIBLE_ONLY_WINDOW_OPTIONS);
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
  }, [geometry, mainScroll]);
  const recomputeRef = useRef(recompute);
  recomputeRef.current = recompute;
  useEffect(() => () => cancelAnimationFrame(fillFrame.current), []);

  // A new geometry takes its window at once, before the frame is painted.
  useLayoutEffect(recompute, [recompute]);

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
      {rows.slice(start, end).map((row) => {
        const rowHeight = row.height + chromeHeight;
        return (
          <div
            key={row.items.map((item) => getKey(item.entry)).join("|")}
            className="justified-grid__row"
            style={{ height: rowHeight, marginBottom: GRID_GAP, gap: GRID_GAP }}
          >
            {row.items.map((item) => (
              <div key={getKey(item.entry)} className="justified-grid__cell" style={{ width: item.width, height: rowHeight }}>
                {renderEntry(item.entry, { width: item.width, imageHeight: row.height })}
              </div>
            ))}
          </div>
        );
      })}
      <div style={{ height: spacerBelow }} aria-hidden="true" />
      <div ref={markerRef} style={{ height: 1 }} aria-hidden="true" />
      {isLoadingMore ? (
        <div role="status" className="justified-grid__more">
          Loading more…
        </div>
      ) : null}
    </div>
  );
}

// ---- Density -------------------------------------------------------------------------------

export const GALLERY_DENSITY_STORAGE_KEY = "gallery-density";

function readStoredDensity(): GalleryDensity {
  try {
    return normalizeGalleryDensity(window.localStorage.getItem(GALLERY_DENSITY_STORAGE_KEY));
  } catch {
    return normalizeGalleryDensity(null);
  }
}

/** The density of the galleries, kept in local storage; a storage failure keeps the default. */
export function useGalleryDensity(): { density: GalleryDensity; setDensity: (density: GalleryDensity) => void } {
  const [density, setState] = useState(readStoredDensity);
  const setDensity = useCallback((next: GalleryDensity) => {
    setState(next);
    try {
      window.localStorage.setItem(GALLERY_DENSITY_STORAGE_KEY, next);
    } catch {
      // The choice still holds for this screen.
    }
  }, []);
  return { density, setDensity };
}

/** An n-by-n grid of small squares. */
function GridGlyph({ cells }: { cells: number }) {
  const size = 14;
  const gap = 1.5;
  const cell = (size - gap * (cells - 1)) / cells;
  const squares: ReactNode[] = [];
  for (let row = 0; row < cells; row += 1) {
    for (let column = 0; column < cells; column += 1) {
      squares.push(
        <rect key={`${row}-${column}`} x={column * (cell + gap)} y={row * (cell + gap)} width={cell} height={cell} rx={cells === 1 ? 2 : 1} />,
      );
    }
  }
  return (
    <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} fill="currentColor" aria-hidden="true">
      {squares}
    </svg>
  );
}

export function DensityToggle({ density, setDensity }: { density: GalleryDensity; setDensity: (density: GalleryDensity) => void }) {
  return (
    <div className="density-toggle" role="group" aria-label="Gallery density">
      {GALLERY_DENSITIES.map((option) => {
        const name = `${option.label} (${option.hint})`;
        const current = option.value === density;
        return (
          <button
            key={option.value}
            type="button"
            className="icon-button density-toggle__button"
            title={name}
            aria-label={name}
            aria-pressed={current}
            disabled={current}
            onClick={() => setDensity(option.value)}
          >
            <GridGlyph cells={Number(option.hint[0])} />
          </button>
        );
      })}
    </div>
  );
}

// ---- Skeleton and pending card -------------------------------------------------------------

const SKELETON_WEIGHTS = [
  [1.45, 1, 1.25, 0.85],
  [1, 1.5, 1.1, 1.3],
  [1.3, 0.9, 1.4, 1],
];

export function GallerySkeleton({ rowHeight, chromeHeight }: { rowHeight: number; chromeHeight: number }) {
  return (
    <div role="status" aria-label="Loading images" aria-busy="true" className="gallery-skeleton">
      {SKELETON_WEIGHTS.map((weights, row) => (
        <div key={row} className="gallery-skeleton__row" style={{ height: rowHeight + chromeHeight, gap: GRID_GAP }}>
          {weights.map((weight, index) => (
            <div key={index} className="gallery-skeleton__block" style={{ flexGrow: weight }}>
              <span className="skeleton-block" style={{ height: rowHeight }} />
              {chromeHeight > 0 ? <span className="skeleton-block gallery-skeleton__caption" /> : null}
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}

/** The last segment of a path split at either separator. */
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1];
}

const chromeStrip = (height: number): CSSProperties => ({ height, flex: "none" });

export function PendingImportCard({
  pending,
  onCancel,
  chromeHeight = 32,
}: {
  pending: PendingImport;
  onCancel: (pending: PendingImport) => void;
  chromeHeight?: number;
}) {
  const cancel = (event: MouseEvent) => {
    event.stopPropagation();
    onCancel(pending);
  };
  return (
    <div className="pending-import-card" data-pending-id={pending.id}>
      <div className="pending-import-card__tile">
        <span className="spinner" aria-hidden="true" />
        <span className="pending-import-card__name" title={pending.path}>
          {fileNameOf(pending.path)}
        </span>
        <button type="button" className="pending-import-card__cancel" title="Cancel import" aria-label="Cancel import" onClick={cancel}>
          ✕
        </button>
      </div>
      <div style={chromeStrip(chromeHeight)} />
    </div>
  );
}
