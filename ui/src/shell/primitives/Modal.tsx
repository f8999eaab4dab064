import { useEffect, useId, useRef, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useDialogFocus } from "./dialogFocus";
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
  /** Where the focus goes back on closing when what opened the dialog is gone by then. */
  returnFocus?: () => HTMLElement | null;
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
  returnFocus,
}: ModalProps) {
  const panelRef = useRef<HTMLDivElement | null>(null);
  const bodyRef = useRef<HTMLDivElement | null>(null);
  const pressOnBackdrop = useRef(false);
  const titleId = useId();
  const { isTopmost, onKeyDown: onPanelKeyDown } = useDialogFocus(panelRef, returnFocus);

  useEffect(() => {
    if (!dismissible) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      // Already handled (an open select menu, a field with its own Escape), or
      // closing an input method's composition: not a request to close.
      if (event.defaultPrevented || event.isComposing) return;
      if (!isTopmost()) return;
      event.preventDefault();
      onCancel();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [onCancel, dismissible, isTopmost]);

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
