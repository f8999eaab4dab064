import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { createPortal } from "react-dom";

export const SCROLLBAR_HIDE_DELAY_MS = 800;
export const SCROLLBAR_TRACK_WIDTH = 5;
export const SCROLLBAR_MIN_THUMB_HEIGHT = 24;
export const SCROLLBAR_EDGE_GAP = 3;

export interface ScrollbarGeometry {
  /** The container's top edge, in window coordinates. */
  top: number;
  left: number;
  trackHeight: number;
  thumbTop: number;
  thumbHeight: number;
}

/** Where the overlay scrollbar of an element goes, or null when nothing overflows. */
export function measureScrollbar(element: HTMLElement): ScrollbarGeometry | null {
  const { scrollTop, scrollHeight, clientHeight } = element;
  // One pixel of overflow is rounding, not content.
  if (scrollHeight <= clientHeight + 1) return null;
  const rect = element.getBoundingClientRect();
  const thumbHeight = Math.max(SCROLLBAR_MIN_THUMB_HEIGHT, (clientHeight / scrollHeight) * clientHeight);
  const travel = clientHeight - thumbHeight;
  const range = scrollHeight - clientHeight;
  return {
    top: rect.top,
    left: rect.right - SCROLLBAR_TRACK_WIDTH - SCROLLBAR_EDGE_GAP,
    trackHeight: clientHeight,
    thumbTop: range > 0 ? (scrollTop / range) * travel : 0,
    thumbHeight,
  };
}

/** The same track and thumb size; the thumb's position may differ. */
function sameTrack(a: ScrollbarGeometry | null, b: ScrollbarGeometry | null): boolean {
  if (a === null || b === null) return a === b;
  return a.top === b.top && a.left === b.left && a.trackHeight === b.trackHeight && a.thumbHeight === b.thumbHeight;
}

const thumbTransform = (geometry: ScrollbarGeometry) => `translateY(${geometry.thumbTop}px)`;

/**
 * An overlay scrollbar for the element behind targetRef (native scrollbars are
 * hidden everywhere). It shows position only, appears on scrolling or hovering
 * and fades 800 ms after the last activity while the pointer is elsewhere.
 *
 * Scrolling is measured once per animation frame, when the frame lays out anyway,
 * and moves the thumb through its element: a render per scroll event would force
 * the layout of whatever the page just changed, every event.
 */
export function VirtualScrollbar({ targetRef }: { targetRef: RefObject<HTMLElement | null> }) {
  const [geometry, setGeometry] = useState<ScrollbarGeometry | null>(null);
  const [visible, setVisible] = useState(false);
  const thumbRef = useRef<HTMLDivElement | null>(null);
  // The latest measurement, which the thumb's position follows between renders.
  const latest = useRef<ScrollbarGeometry | null>(null);
  const shown = useRef(false);

  useEffect(() => {
    const element = targetRef.current;
    if (!element) return;
    let hovering = false;
    let hideTimer: ReturnType<typeof setTimeout> | undefined;
    let frame = 0;

    const measure = () => {
      const next = measureScrollbar(element);
      const previous = latest.current;
      latest.current = next;
      if (!sameTrack(previous, next)) setGeometry(next);
      else if (next && previous && next.thumbTop !== previous.thumbTop && thumbRef.current) {
        thumbRef.current.style.transform = thumbTransform(next);
      }
    };
    const measureInFrame = () => {
      if (frame !== 0) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        measure();
      });
    };
    const setShown = (value: boolean) => {
      if (shown.current === value) return;
      shown.current = value;
      setVisible(value);
    };
    const cancelHide = () => {
      if (hideTimer !== undefined) clearTimeout(hideTimer);
      hideTimer = undefined;
    };
    const scheduleHide = (unlessHovering: boolean) => {
      cancelHide();
      hideTimer = setTimeout(() => {
        hideTimer = undefined;
        if (!(unlessHovering && hovering)) setShown(false);
      }, SCROLLBAR_HIDE_DELAY_MS);
    };
    const show = () => {
      setShown(true);
      scheduleHide(true);
    };
    const onScroll = () => {
      // A bar that appears is placed at once; while it shows, it follows frame by frame.
      if (shown.current) measureInFrame();
      else measure();
      show();
    };
    const onEnter = () => {
      hovering = true;
      measure();
      show();
    };
    const onLeave = () => {
      hovering = false;
      scheduleHide(false);
    };

    element.addEventListener("scroll", onScroll, { passive: true });
    element.addEventListener("pointerenter", onEnter);
    element.addEventListener("pointerleave", onLeave);
    window.addEventListener("resize", measure);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(element);
    measure();

    return () => {
      element.removeEventListener("scroll", onScroll);
      element.removeEventListener("pointerenter", onEnter);
      element.removeEventListener("pointerleave", onLeave);
      window.removeEventListener("resize", measure);
      observer?.disconnect();
      cancelAnimationFrame(frame);
      cancelHide();
    };
  }, [targetRef]);

  // A render puts the thumb where the latest measurement has it.
  useLayoutEffect(() => {
    if (thumbRef.current && latest.current) thumbRef.current.style.transform = thumbTransform(latest.current);
  });

  if (geometry === null || typeof document === "undefined") return null;
  return createPortal(
    <div
      className="virtual-scrollbar-track"
      aria-hidden="true"
      style={{ top: geometry.top, left: geometry.left, height: geometry.trackHeight }}
    >
      <div
        ref={thumbRef}
        className="virtual-scrollbar-thumb"
        data-visible={visible ? "true" : "false"}
        style={{ height: geometry.thumbHeight }}
      />
    </div>,
    document.body,
  );
}
