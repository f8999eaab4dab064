// The heading style of the inspector's sections.
export const sectionHeading = {
  fontSize: "var(--font-size-caption)",
  color: "var(--color-text-secondary)",
  textTransform: "uppercase",
  letterSpacing: "0.04em",
  marginBottom: "var(--space-2)",
} as const;
