import { useT } from "../../i18n";
import { LineIcon } from "../../shell";
import { PICTURE_GLYPH } from "../personaIcons";

export function EmptyVaultState() {
  const t = useT().emptyImages;
  return (
    <div
      style={{
        minHeight: 240,
        border: "2px dashed var(--color-border-default)",
        borderRadius: "var(--radius-md)",
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        gap: "var(--space-2)",
        color: "var(--color-text-secondary)",
        textAlign: "center",
        padding: "var(--space-4)",
      }}
    >
      <LineIcon size={32}>{PICTURE_GLYPH}</LineIcon>
      <p style={{ fontWeight: 600, color: "var(--color-text-primary)" }}>{t.title}</p>
      <p style={{ fontSize: "var(--font-size-caption)" }}>{t.hint}</p>
    </div>
  );
}
