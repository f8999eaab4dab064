// The sync settings page, which the settings screen shows under "Sync". Its cards are a script
// of their own, fetched once the page is first idle; once there, they render without suspending.
import { Suspense, lazy } from "react";
import { useT } from "../../i18n";
import { SecureStorageMissingNotice } from "../../shell";

type CardsModule = typeof import("./SyncCards");
let loaded: CardsModule | null = null;
const loadCards = () => import("./SyncCards").then((module) => (loaded = module));
const LazyCards = lazy(loadCards);
if (typeof requestIdleCallback === "function") requestIdleCallback(() => void loadCards());

export function SyncSettingsPage() {
  const t = useT();
  return (
    <section>
      <h1 style={{ marginBottom: "var(--space-3)" }}>{t.settingsNav.sync}</h1>
      <SecureStorageMissingNotice />
      {loaded ? (
        <loaded.default />
      ) : (
        <Suspense fallback={<p style={{ color: "var(--color-text-secondary)" }}>{t.sync.loading}</p>}>
          <LazyCards />
        </Suspense>
      )}
    </section>
  );
}
