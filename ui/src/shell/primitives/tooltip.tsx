// The window's own tooltips: a control names its tooltip in `data-tooltip`, and one layer shows
// it on hover or keyboard focus. A native tooltip is placed by the desktop beside the pointer and
// may run off the window or cover the control; this one stands above the control (below it when
// there is no room), never over it, and is kept inside the window.
import { useEffect, useId, useLayoutEffect, useRef, useState, type CSSProperties } from "react";

const SHOW_DELAY_MS = 400;
/** The room kept between the tooltip and the control, and between the tooltip and the window's edges. */
const GAP_PX = 6;
const EDGE_PX = 8;

interface Shown {
  anchor: HTMLElement;
  text: string;
}

/** Where a tooltip of the given size goes for a control's box in a window of the given size. */
export function placeTooltip(
  anchor: { left: number; top: number; right: number; bottom: number },
  size: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const above = anchor.top - GAP_PX - size.height;
  const below = anchor.bottom + GAP_PX;
  const roomAbove = anchor.top - GAP_PX - EDGE_PX;
  const roomBelow = view.height - EDGE_PX - below;
  let top = above >= EDGE_PX ? above : below + size.height <= view.height - EDGE_PX ? below : roomAbove >= roomBelow ? above : below;
  top = Math.max(EDGE_PX, Math.min(top, view.height - EDGE_PX - size.height));
  const centred = (anchor.left + anchor.right) / 2 - size.width / 2;
  const left = Math.max(EDGE_PX, Math.min(centred, view.width - EDGE_PX - size.width));
  return { left: Math.round(left), top: Math.round(top) };
}

const tooltipOwner = (target: EventTarget | null): HTMLElement | null =>
  target instanceof Element ? (target.closest<HTMLElement>("[data-tooltip]") ?? null) : null;

/** The one tooltip of the window; mounted once beside the toasts. */
export function TooltipLayer() {
  const id = useId();
  const [shown, setShown] = useState<Shown | null>(null);
  const [style, setStyle] = useState<CSSProperties>({ visibility: "hidden" });
  const tip = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const hide = () => {
      clearTimeout(timer);
      setShown(null);
    };
    const show = (anchor: HTMLElement | null) => {
      clearTimeout(timer);
      const text = anchor?.dataset.tooltip;
      if (!anchor || !text) return hide();
      timer = setTimeout(() => setShown({ anchor, text }), SHOW_DELAY_MS);
    };
    const over = (event: Event) => show(tooltipOwner(event.target));
    const focus = (event: Event) => {
      const target = event.target;
      if (target instanceof HTMLElement && target.matches(":focus-visible")) show(tooltipOwner(target));
    };
    const key = (event: Event) => {
      if ((event as KeyboardEvent).key === "Escape") hide();
    };
    const listeners: [EventTarget, string, (event: Event) => void, boolean][] = [
      [document, "pointerover", over, false],
      [document, "focusin", focus, false],
      [document, "focusout", hide, false],
      [document, "pointerdown", hide, true],
      [document, "keydown", key, true],
      [window, "scroll", hide, true],
      [window, "resize", hide, false],
    ];
    for (const [target, type, listener, capture] of listeners) target.addEventListener(type, listener, capture);
    return () => {
      clearTimeout(timer);
      for (const [target, type, listener, capture] of listeners) target.removeEventListener(type, listener, capture);
    };
  }, []);

  // Measured before paint, then placed: the first frame draws it hidden.
  useLayoutEffect(() => {
    if (!shown || !tip.current) return;
    const box = tip.current.getBoundingClientRect();
    const place = placeTooltip(
      shown.anchor.getBoundingClientRect(),
      { width: box.width, height: box.height },
      { width: window.innerWidth, height: window.innerHeight },
    );
    setStyle({ left: place.left, top: place.top });
    // The text is also the control's description while it shows, as a native tooltip's is.
    const describes = !shown.anchor.hasAttribute("aria-describedby");
    if (describes) shown.anchor.setAttribute("aria-describedby", id);
    return () => {
      if (describes) shown.anchor.removeAttribute("aria-describedby");
      setStyle({ visibility: "hidden" });
    };
  }, [shown, id]);

  if (!shown) return null;
  return (
    <div ref={tip} id={id} role="tooltip" className="app-tooltip" style={{ ...TOOLTIP_STYLE, ...style }}>
      {shown.text}
    </div>
  );
}

const TOOLTIP_STYLE: CSSProperties = {
  position: "fixed",
  left: 0,
  top: 0,
  zIndex: 10000,
  maxWidth: `min(320px, calc(100vw - ${2 * EDGE_PX}px))`,
  padding: "4px 8px",
  borderRadius: "var(--radius-sm)",
  border: "1px solid var(--color-border-default)",
  background: "var(--color-bg-elevated)",
  color: "var(--color-text-primary)",
  boxShadow: "0 4px 12px rgba(0, 0, 0, 0.2)",
  fontSize: "var(--font-size-caption)",
  lineHeight: 1.4,
  overflowWrap: "anywhere",
  pointerEvents: "none",
};
