// What every modal layer does with the keyboard focus: it takes the focus when it opens, keeps
// Tab inside while it is the topmost layer, and gives the focus back where it was when it closes.
// The dialog of the kit and the image inspector share it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from "react";

// Layers open now, by opening order. Order is taken at first render, which runs parents before
// children, so a layer opened from inside another ranks above it even when both mount in one commit.
let nextOrder = 0;
const openLayers = new Set<number>();

function isTopmostLayer(order: number): boolean {
  for (const other of openLayers) if (other > order) return false;
  return true;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

function focusableIn(panel: HTMLElement): HTMLElement[] {
  return Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((element) => !element.closest("[inert]"));
}

export interface DialogFocus {
  /** Whether no layer opened after this one is still open. */
  isTopmost: () => boolean;
  /** The panel's key handler: Tab and Shift+Tab go round inside it. */
  onKeyDown: (event: ReactKeyboardEvent<HTMLElement>) => void;
}

/**
 * For a component that is mounted exactly while its layer is open; `panel` must take focus (tabIndex -1).
 * `standIn`: where the focus goes back when what opened the layer is gone by then (a list drew
 * its row again), rather than to the top of the page.
 */
export function useDialogFocus(panelRef: RefObject<HTMLElement | null>, standIn?: () => HTMLElement | null): DialogFocus {
  const [order] = useState(() => ++nextOrder);
  const [returnFocusTo] = useState(() => (typeof document === "undefined" ? null : document.activeElement));
  const askedFocus = useRef<HTMLElement | null>(null);
  const standInRef = useRef(standIn);
  standInRef.current = standIn;

  useLayoutEffect(() => {
    openLayers.add(order);
    return () => {
      openLayers.delete(order);
    };
  }, [order]);

  useEffect(() => {
    const panel = panelRef.current;
    if (panel) {
      // A field that asked for focus (autofocus) keeps it, also when the effect runs again after
      // its cleanup gave focus back to the opener (React's development build runs it twice);
      // otherwise the panel takes it.
      const active = document.activeElement;
      if (active instanceof HTMLElement && active !== panel && panel.contains(active)) askedFocus.current = active;
      const asked = askedFocus.current;
      if (asked && asked.isConnected && panel.contains(asked)) {
        if (document.activeElement !== asked) asked.focus({ preventScroll: true });
      } else if (!panel.contains(document.activeElement)) {
        panel.focus({ preventScroll: true });
      }
    }
    return () => {
      const current = document.activeElement;
      const focusWasInside = current === null || current === document.body || (panel?.contains(current) ?? false);
      if (!focusWasInside) return;
      const back = returnFocusTo instanceof HTMLElement && returnFocusTo.isConnected ? returnFocusTo : standInRef.current?.();
      back?.focus({ preventScroll: true });
    };
  }, [returnFocusTo, panelRef]);

  const isTopmost = useCallback(() => isTopmostLayer(order), [order]);

  const onKeyDown = useCallback(
    (event: ReactKeyboardEvent<HTMLElement>) => {
      const panel = panelRef.current;
      // A layer opened above this one (its events reach here through the component tree) keeps its own Tab.
      if (event.key !== "Tab" || !panel || !isTopmostLayer(order)) return;
      const focusable = focusableIn(panel);
      if (focusable.length === 0) {
        event.preventDefault();
        panel.focus();
        return;
      }
      const first = focusable[0]!;
      const last = focusable[focusable.length - 1]!;
      const current = document.activeElement;
      if (event.shiftKey && (current === first || current === panel)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && current === last) {
        event.preventDefault();
        first.focus();
      }
    },
    [order, panelRef],
  );

  return { isTopmost, onKeyDown };
}
