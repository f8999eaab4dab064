import { useEffect, useState, type RefObject } from "react";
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

function sameGeometry(a: ScrollbarGeometry | null, b: ScrollbarGeometry | null): boolean {
  if (a === null || b === null) return a === b;
  return (
    a.top === b.top &&
    a.left === b.left &&
    a.trackHeight === b.trackHeight &&
    a.thumbTop === b.thumbTop &&
    a.thumbHeight === b.thumbHeight
  );
}

/**
 * An overlay scrollbar for the element behind targetRef (native scrollbars are
 * hidden everywhere). It shows position only, appears on scrolling or hovering
 * and fades 800 ms after the last activity while the pointer is elsewhere.
 */
export function VirtualScrollbar({ targetRef }: { targetRef: RefObject<HTMLElement | null> }) {
  const [geometry, setGeometry] = useState<ScrollbarGeometry | null>(null);
  const [visible, setVisible] = useState(false);

  useEffect(() => {
    const element = targetRef.current;
    if (!element) return;
    let hovering = false;
    let hideTimer: ReturnType<typeof setTimeout> | undefined;

    const measure = () => {
      const next = measureScrollbar(element);
      setGeometry((previous) => (sameGeometry(previous, next) ? previous : next));
    };
    const cancelHide = () => {
      if (hideTimer !== undefined) clearTimeout(hideTimer);
      hideTimer = undefined;
    };
    const scheduleHide = (unlessHovering: boolean) => {
      cancelHide();
      hideTimer = setTimeout(() => {
        hideTimer = undefined;
        if (!(unlessHovering && hovering)) setVisible(false);
      }, SCROLLBAR_HIDE_DELAY_MS);
    };
    const show = () => {
      setVisible(true);
      scheduleHide(true);
    };
    const onScroll = () => {
      measure();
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
      cancelHide();
    };
  }, [targetRef]);

  if (geometry === null || typeof document === "undefined") return null;
  return createPortal(
    <div
      className="virtual-scrollbar-track"
      aria-hidden="true"
      style={{ top: geometry.top, left: geometry.left, height: geometry.trackHeight }}
    >
      <div
        className="virtual-scrollbar-thumb"
        data-visible={visible ? "true" : "false"}
        style={{ height: geometry.thumbHeight, transform: `translateY(${geometry.thumbTop}px)` }}
      />
    </div>,
    document.body,
  );
}
