import type { ReactNode } from "react";
import { buttonStyle } from "./personaDialogs";

/** The footer's main action, in the accent glass look. */
export function AccentDialogButton({ onClick, autoFocus, children }: { onClick: () => void; autoFocus?: boolean; children: ReactNode }) {
  return (
    <button
      type="button"
      className="accent-glass-button"
      style={{ ...buttonStyle, color: "var(--color-accent-fg)" }}
      autoFocus={autoFocus}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function DialogFooter({ cancelLabel, onCancel, children }: { cancelLabel: string; onCancel: () => void; children: ReactNode }) {
  return (
    <div style={{ display: "flex", justifyContent: "flex-end", gap: "var(--space-2)" }}>
      <button type="button" className="icon-button" style={buttonStyle} onClick={onCancel}>
        {cancelLabel}
      </button>
      {children}
    </div>
  );
}
