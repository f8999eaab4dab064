// What the persona dialogs share: their button styles.
export const buttonStyle = { padding: "6px 14px", borderRadius: "var(--radius-sm)", fontWeight: 500 } as const;
export const linkStyle = (disabled: boolean) =>
  ({ color: "var(--color-accent-text)", fontSize: "var(--font-size-caption)", opacity: disabled ? 0.4 : 1 }) as const;
