import { useCallback, useEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type PointerEvent } from "react";

export const PANEL_MIN_WIDTH = 280;
export const PANEL_DEFAULT_WIDTH = 320;
export const PANEL_MAX_SHARE = 0.5;
export const PANEL_KEYBOARD_STEP = 16;

/**
 * The width to show: at least the minimum, at most half the container (but
 * never below the minimum); unbounded until the container has been measured.
 */
export function clampPanelWidth(width: number, containerWidth: number, defaultWidth: number): number {
  const wanted = Number.isFinite(width) ? width : defaultWidth;
  const upper = containerWidth > 0 ? Math.max(PANEL_MIN_WIDTH, Math.floor(containerWidth * PANEL_MAX_SHARE)) : Infinity;
  return Math.round(Math.min(upper, Math.max(PANEL_MIN_WIDTH, wanted)));
}

/** The stored width, or the default when nothing usable is stored or storage fails. */
export function readStoredPanelWidth(storageKey: string, defaultWidth: number): number {
  try {
    const text = window.localStorage.getItem(storageKey);
    // Number("") is 0 and Number(null) is 0: both fall to the default below.
    const stored = text === null ? NaN : Number(text);
    return Number.isFinite(stored) && stored > 0 ? Math.max(PANEL_MIN_WIDTH, Math.round(stored)) : defaultWidth;
  } catch {
    return defaultWidth;
  }
}

function saveStoredPanelWidth(storageKey: string, width: number): void {
  try {
    window.localStorage.setItem(storageKey, String(Math.round(width)));
  } catch {
    // Storage may be full or off; the panel still works for this page's life.
  }
}

export interface SeparatorProps {
  role: "separator";
  "aria-orientation": "vertical";
  "aria-valuenow": number;
  "aria-valuemin": number;
  tabIndex: number;
  className: string;
  "data-dragging"?: "true";
  onPointerDown: (event: PointerEvent<HTMLElement>) => void;
  onPointerMove: (event: PointerEvent<HTMLElement>) => void;
  onPointerUp: (event: PointerEvent<HTMLElement>) => void;
  onPointerCancel: (event: PointerEvent<HTMLElement>) => void;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
}

export interface ResizablePanel {
  rootRef: (element: HTMLElement | null) => void;
  width: number;
  dragging: boolean;
  separatorProps: SeparatorProps;
  rootDragStyle: CSSProperties;
}

/**
 * A list panel at the left of a separator that the user drags or steps with
 * the arrow keys; the width is remembered in local storage under storageKey.
 */
export function useResizablePanel(storageKey: string, defaultWidth: number = PANEL_DEFAULT_WIDTH): ResizablePanel {
  const [stored, setStored] = useState(() => readStoredPanelWidth(storageKey, defaultWidth));
  const [containerWidth, setContainerWidth] = useState(0);
  const [drag, setDrag] = useState<{ startX: number; startWidth: number } | null>(null);
  const observerRef = useRef<ResizeObserver | null>(null);

  const rootRef = useCallback((element: HTMLElement | null) => {
    observerRef.current?.disconnect();
    observerRef.current = null;
    if (!element) return;
    setContainerWidth(element.clientWidth);
    if (typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(() => setContainerWidth(element.clientWidth));
      observer.observe(element);
      observerRef.current = observer;
    }
  }, []);

  useEffect(() => () => observerRef.current?.disconnect(), []);

  const width = clampPanelWidth(stored, containerWidth, defaultWidth);
  const clamp = (next: number) => clampPanelWidth(next, containerWidth, defaultWidth);

  const commit = (next: number) => {
    const clamped = clamp(next);
    setStored(clamped);
    saveStoredPanelWidth(storageKey, clamped);
  };

  const onPointerDown = (event: PointerEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    try {
      event.currentTarget.setPointerCapture?.(event.pointerId);
    } catch {
      // A pointer that is already gone cannot be captured; the drag still works.
    }
    setDrag({ startX: event.clientX, startWidth: width });
  };

  const onPointerMove = (event: PointerEvent<HTMLElement>) => {
    if (!drag) return;
    setStored(clamp(drag.startWidth + event.clientX - drag.startX));
  };

  const endDrag = (event: PointerEvent<HTMLElement>) => {
    if (!drag) return;
    commit(drag.startWidth + event.clientX - drag.startX);
    setDrag(null);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    commit(width + (event.key === "ArrowRight" ? PANEL_KEYBOARD_STEP : -PANEL_KEYBOARD_STEP));
  };

  return {
    rootRef,
    width,
    dragging: drag !== null,
    separatorProps: {
      role: "separator",
      "aria-orientation": "vertical",
      "aria-valuenow": width,
      "aria-valuemin": PANEL_MIN_WIDTH,
      tabIndex: 0,
      className: "template-splitter",
      "data-dragging": drag ? "true" : undefined,
      onPointerDown,
      onPointerMove,
      onPointerUp: endDrag,
      onPointerCancel: endDrag,
      onKeyDown,
    },
    rootDragStyle: drag ? { cursor: "col-resize", userSelect: "none", WebkitUserSelect: "none" } : {},
  };
}
