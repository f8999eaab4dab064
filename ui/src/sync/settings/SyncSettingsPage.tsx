// The sync settings page, which the settings screen shows under "Sync".
import { useT } from "../../i18n";

export function SyncSettingsPage() {
  const t = useT();
  return (
    <section>
      <h1 style={{ marginBottom: "var(--space-3)" }}>{t.settingsNav.sync}</h1>
    </section>
  );
}
