export function ClearAllButton({ onClick }: { onClick: () => void }) {
  return (
    <button
      type="button"
      title="Clear all filters"
      onClick={onClick}
      style={{ marginLeft: "auto", fontSize: "var(--font-size-caption)", color: "var(--color-accent)" }}
    >
      Clear all
    </button>
  );
}
