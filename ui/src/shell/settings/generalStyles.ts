// What the General page's blocks share: their button and note styles, and their error text.
import type { CSSProperties } from "react";

export const buttonBase: CSSProperties = {
  fontSize: "var(--font-size-body)",
  fontWeight: 500,
  padding: "6px 12px",
  borderRadius: "var(--radius-sm)",
};

export const secondaryButton: CSSProperties = {
  ...buttonBase,
  background: "var(--color-bg-elevated)",
  color: "var(--color-text-primary)",
  border: "1px solid var(--color-border-default)",
};

export const dangerButton: CSSProperties = {
  ...buttonBase,
  background: "var(--color-danger-solid)",
  color: "var(--color-danger-fg)",
  border: "1px solid var(--color-danger-solid)",
};

export const captionNote: CSSProperties = {
  fontSize: "var(--font-size-caption)",
  color: "var(--color-text-tertiary)",
  lineHeight: 1.5,
};
