// The General page: interface language, appearance, error reporting with a manual bug report,
// cache clearing and, set apart, the reset of all local data. Each block keeps its own state
// and reports its own outcome.
import { useT } from "../../i18n";
import { AppearanceSettings } from "./AppearanceSettings";
import { CacheClearSettings } from "./CacheClearSettings";
import { DangerZone } from "./DangerZone";
import { ErrorReportingSettings } from "./ErrorReportingSettings";
import { LanguageSettings } from "./LanguageSettings";

/** The General page of the settings. */
export function GeneralSettings({ onOpenTagTranslationSettings }: { onOpenTagTranslationSettings: () => void }) {
  const t = useT();
  return (
    <section>
      <h1 style={{ marginBottom: "var(--space-3)" }}>{t.general.title}</h1>
      <LanguageSettings onOpenTagTranslationSettings={onOpenTagTranslationSettings} />
      <AppearanceSettings />
      <ErrorReportingSettings />
      <CacheClearSettings />
      <DangerZone />
    </section>
  );
}
