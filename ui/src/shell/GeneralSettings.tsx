import { useT } from "../i18n";
import { AppearanceSettings } from "./AppearanceSettings";

/** The General page of the settings. */
export function GeneralSettings(_props: { onOpenTagTranslationSettings: () => void }) {
  const t = useT();
  return (
    <section>
      <h1 style={{ marginBottom: "var(--space-3)" }}>{t.general.title}</h1>
      <AppearanceSettings />
    </section>
  );
}
