import { useT } from "../../i18n";
import { Modal } from "../../shell";

/** Asks whether a new analysis replaces the image's chunks or adds to them. */
export function RedecomposeDialog({ onChoose, onCancel }: { onChoose: (mode: "replace" | "append") => void; onCancel: () => void }) {
  const t = useT().redecompose;
  const choice = (border: string) =>
    ({
      display: "flex",
      flexDirection: "column",
      alignItems: "flex-start",
      gap: 2,
      padding: "var(--space-2) var(--space-3)",
      border: `1px solid ${border}`,
      borderRadius: "var(--radius-sm)",
      textAlign: "left",
      width: "100%",
    }) as const;
  return (
    <Modal
      title={t.title}
      onCancel={onCancel}
      width={420}
      footer={
        <div style={{ display: "flex", justifyContent: "flex-end" }}>
          <button type="button" className="icon-button" onClick={onCancel}>
            {t.cancel}
          </button>
        </div>
      }
    >
      <p style={{ marginBottom: "var(--space-3)", color: "var(--color-text-secondary)" }}>{t.body}</p>
      <div style={{ display: "flex", flexDirection: "column", gap: "var(--space-2)" }}>
        <button type="button" style={choice("var(--color-danger)")} onClick={() => onChoose("replace")}>
          <strong>{t.overwriteLabel}</strong>
          <span style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-secondary)" }}>{t.overwriteHint}</span>
        </button>
        <button type="button" autoFocus style={choice("var(--color-accent)")} onClick={() => onChoose("append")}>
          <strong>{t.appendLabel}</strong>
          <span style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-secondary)" }}>{t.appendHint}</span>
        </button>
      </div>
    </Modal>
  );
}
