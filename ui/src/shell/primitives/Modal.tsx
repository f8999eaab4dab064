import {
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { VirtualScrollbar } from "./VirtualScrollbar";

export interface ModalProps {
  title: ReactNode;
  /** Called when the user dismisses the dialog; required even when it cannot be dismissed. */
  onCancel: () => void;
  children?: ReactNode;
  /** A number is CSS pixels; any other CSS width is used as given. */
  width?: number | string;
  footer?: ReactNode;
  portal?: boolean;
  backdropStyle?: CSSProperties;
  panelStyle?: CSSProperties;
  dismissible?: boolean;
}

// Dialogs open now, by opening order. Order is taken at first render, which
// runs parents before children, so a dialog opened from inside another ranks
// above it even when both mount in one commit.
let nextOrder = 0;
const openDialogs = new Set<number>();

function isTopmost(order: number): boolean {
  for (const other of openDialogs) if (other > order) return false;
  return true;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

function focusableIn(panel: HTMLElement): HTMLElement[] {
  return Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((element) => !element.closest("[inert]"));
}

/**
 * The one dialog: a centred panel over a dimmed backdrop. The caller opens it
 * by mounting it and closes it by unmounting it. Escape and a click on the
 * backdrop call onCancel, for the topmost dialog only and only when
 * dismissible. Focus moves into the panel, Tab cycles inside it, and focus
 * goes back where it was when the dialog closes.
 */
export function Modal({
  title,
  onCancel,
  children,
  width = 360,
  footer,
  portal = true,
  backdropStyle,
  panelStyle,
  dismissible = true,
}: ModalProps) {
  const [order] = useState(() => ++nextOrder);
  const [returnFocusTo] = useState(() => (typeof document === "undefined" ? null : document.activeElement));
  const panelRef = useRef<HTMLDivElement | null>(null);
  const bodyRef = useRef<HTMLDivElement | null>(null);
  const pressOnBackdrop = useRef(false);
  const askedFocus = useRef<HTMLElement | null>(null);
  const titleId = useId();

  useLayoutEffect(() => {
    openDialogs.add(order);
    return () => {
      openDialogs.delete(order);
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
      if (focusWasInside && returnFocusTo instanceof HTMLElement && returnFocusTo.isConnected) {
        returnFocusTo.focus({ preventScroll: true });
      }
    };
  }, [returnFocusTo]);

  useEffect(() => {
    if (!dismissible) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      // Already handled (an open select menu, a field with its own Escape), or
      // closing an input method's composition: not a request to close.
      if (event.defaultPrevented || event.isComposing) return;
      if (!isTopmost(order)) return;
      event.preventDefault();
      onCancel();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [onCancel, dismissible, order]);

  const onPanelKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    const panel = panelRef.current;
    if (event.key !== "Tab" || !panel || !isTopmost(order)) return;
    const focusable = focusableIn(panel);
    if (focusable.length === 0) {
      event.preventDefault();
      panel.focus();
      return;
    }
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    const current = document.activeElement;
    if (event.shiftKey && (current === first || current === panel)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && current === last) {
      event.preventDefault();
      first.focus();
    }
  };

  const backdrop = (
    <div
      data-modal-backdrop=""
      style={{
        position: "fixed",
        inset: 0,
        zIndex: 1300,
        background: "rgba(0, 0, 0, 0.5)",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        ...backdropStyle,
      }}
      onPointerDown={(event) => {
        pressOnBackdrop.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        // Only a press that began and ended on the backdrop dismisses: a drag
        // that starts inside a field and is released outside keeps the dialog.
        const startedHere = pressOnBackdrop.current;
        pressOnBackdrop.current = false;
        if (dismissible && startedHere && event.target === event.currentTarget) onCancel();
      }}
    >
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={onPanelKeyDown}
        style={{
          background: "var(--dialog-panel-bg)",
          border: "1px solid var(--color-border-default)",
          borderRadius: "var(--radius-md)",
          boxShadow: "var(--shadow-drawer)",
          padding: "var(--space-4)",
          width,
          maxWidth: "90vw",
          maxHeight: "90vh",
          display: "flex",
          flexDirection: "column",
          outline: "none",
          ...panelStyle,
        }}
      >
        <h3 id={titleId} style={{ marginBottom: "var(--space-3)", flexShrink: 0 }}>
          {title}
        </h3>
        <div
          ref={bodyRef}
          style={{
            flex: "1 1 auto",
            minHeight: 0,
            overflowY: "auto",
            overflowX: "hidden",
            margin: "0 calc(-1 * var(--space-1))",
            padding: "0 var(--space-1)",
          }}
        >
          {children}
        </div>
        {footer !== undefined && footer !== null && <div style={{ flexShrink: 0, marginTop: "var(--space-3)" }}>{footer}</div>}
        <VirtualScrollbar targetRef={bodyRef} />
      </div>
    </div>
  );

  if (portal && typeof document !== "undefined") return createPortal(backdrop, document.body);
  return backdrop;
}
