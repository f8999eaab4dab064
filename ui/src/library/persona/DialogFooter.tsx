import type { ReactNode } from "react";
import { buttonStyle } from "./personaDialogs";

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
