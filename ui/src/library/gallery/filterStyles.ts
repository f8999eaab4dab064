// The filter bar's shared styles.
export const consoleLabel = {
  fontFamily: "var(--font-family-mono)",
  fontSize: 11,
  textTransform: "uppercase",
  color: "var(--color-text-tertiary)",
  minWidth: 88,
  paddingTop: 4,
} as const;

export const segmentButton = (active: boolean) =>
  ({
    padding: "4px 10px",
    borderRadius: "var(--radius-sm)",
    fontSize: "var(--font-size-caption)",
    border: "1px solid var(--color-border-default)",
    background: active ? "rgba(var(--color-accent-rgb), 0.12)" : "transparent",
    color: active ? "var(--color-accent-text)" : "var(--color-text-secondary)",
  }) as const;
