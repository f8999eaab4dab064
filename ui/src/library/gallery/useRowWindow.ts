// The window of rows the galleries' grid mounts: the rows near the viewport of the main scroll
// container (the page itself when there is none), grown a little per frame after a jump, and the
// view held in place when the rows change above it.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import {
  DEFAULT_WINDOW_OPTIONS,
  computeVisibleRowWindow,
  stepRowWindow,
  VISIBLE_ONLY_WINDOW_OPTIONS,
  rowGeometry,
  sameGeometry,
  type JustifiedRow,
  type RowGeometry,
} from "../justifiedLayout";
import { heldAnchor, rowAnchors, type RowAnchor } from "./rowAnchor";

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

export interface RowWindowOptions<T> {
  gridRef: RefObject<HTMLDivElement | null>;
  mainScroll: RefObject<HTMLElement | null> | null;
  rows: readonly JustifiedRow<T>[];
  chromeHeight: number;
  getKey: (entry: T) => string;
  resetKey: string;
}

/**
 * The rows' geometry and the window of them to mount (possibly from an older geometry), and
 * `recompute`, which takes the window again from the viewport (as last read unless `fresh`).
 */
export function useRowWindow<T>({ gridRef, mainScroll, rows, chromeHeight, getKey, resetKey }: RowWindowOptions<T>) {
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
  const anchor = useRef<RowAnchor[]>([]);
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
  }, [gridRef, mainScroll]);

  const recompute = useCallback(
    (fresh = true) => {
      const { top: viewportTop, height: viewportHeight, scrolled } = (!fresh && viewport.current) || measure();
      const target = computeVisibleRowWindow(geometry, viewportTop, viewportHeight, DEFAULT_WINDOW_OPTIONS);
      const visible = computeVisibleRowWindow(geometry, viewportTop, viewportHeight, VISIBLE_ONLY_WINDOW_OPTIONS);
      anchor.current =
        scrolled && viewportTop > 0 ? rowAnchors(rowsRef.current, geometry.tops, visible, viewportTop, getKeyRef.current) : [];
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
  // height as a pending card turns into its picture, move the scroll position with them.
  const anchoredResetKey = useRef(resetKey);
  // The frame after a change reads the viewport again: what the commit moved above the grid.
  const checkFrame = useRef(0);
  useEffect(() => () => cancelAnimationFrame(checkFrame.current), []);
  useLayoutEffect(() => {
    const grid = gridRef.current;
    const scroller = mainScroll?.current ?? null;
    const reset = anchoredResetKey.current !== resetKey;
    anchoredResetKey.current = resetKey;
    const held = heldAnchor(anchor.current, rows, getKey);
    // Only a view held in place reads the layout now; at the top the viewport last read stands.
    if (grid && held && !reset) {
      const viewportTop = (scroller ? scroller.getBoundingClientRect().top : 0) - grid.getBoundingClientRect().top;
      const shift = Math.round(geometry.tops[held.row] - viewportTop - held.offset);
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
  }, [recompute, mainScroll, gridRef]);

  return { geometry, span, recompute };
}
