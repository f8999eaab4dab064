// The sync settings page, which the settings screen shows under "Sync".
import { useT } from "../../i18n";
import { SYNC_PROVIDERS } from "../syncProviders";
import { SyncProviderCard } from "./SyncProviderCard";
import "./sync.css";

export function SyncSettingsPage() {
  const t = useT();
  return (
    <section>
      <h1 style={{ marginBottom: "var(--space-3)" }}>{t.settingsNav.sync}</h1>
      {SYNC_PROVIDERS.map((provider) => (
        <SyncProviderCard key={provider.id} provider={provider.id} label={provider.label} />
      ))}
    </section>
  );
}
