// The sync area's pieces that the root mounts and the settings page it owns. No sync run
// exists yet, so there is nothing to resume, start, guard or list.
import { useT } from "../i18n";

/** The cloud drives sync offers. */
export const SYNC_PROVIDERS: readonly { id: string; label: string }[] = [{ id: "google_drive", label: "Google Drive" }];

export const SyncAutoResume = () => null;
export const SyncAutoSync = () => null;
export const SyncCloseGuard = () => null;
export const BackgroundTaskReporters = () => null;
export const BackgroundTaskPanel = () => null;

export function SyncSettingsPage() {
  const t = useT();
  return (
    <section>
      <h1 style={{ marginBottom: "var(--space-3)" }}>{t.settingsNav.sync}</h1>
    </section>
  );
}
