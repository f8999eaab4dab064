// What the persona dialogs share: their button styles and their error text.
export const buttonStyle = { padding: "6px 14px", borderRadius: "var(--radius-sm)", fontWeight: 500 } as const;
export const linkStyle = (disabled: boolean) =>
  ({ color: "var(--color-accent)", fontSize: "var(--font-size-caption)", opacity: disabled ? 0.4 : 1 }) as const;

export function errorMessage(error: unknown, fallback: string): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : fallback;
}
