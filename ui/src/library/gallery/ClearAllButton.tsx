import { useT } from "../../i18n";

export function ClearAllButton({ onClick }: { onClick: () => void }) {
  const texts = useT().vault.filters;
  return (
    <button
      type="button"
      title={texts.clearAllTitle}
      onClick={onClick}
      style={{ marginLeft: "auto", fontSize: "var(--font-size-caption)", color: "var(--color-accent-text)" }}
    >
      {texts.clearAll}
    </button>
  );
}
