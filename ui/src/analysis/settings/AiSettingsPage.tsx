// The AI settings category: the chosen sub-tab's page. The providers' and analysis pages load
// with their first showing, keeping them out of the first screen's script.
import { Suspense, lazy } from "react";
import type { AiSettingsTab } from "../../shell";
import { useAiTabLabels } from "./aiTabLabels";
import { SettingsSkeleton } from "./SettingsSkeleton";

const ProvidersTab = lazy(() => import("./ProvidersTab").then((module) => ({ default: module.ProvidersTab })));
const AnalysisTab = lazy(() => import("./AnalysisTab").then((module) => ({ default: module.AnalysisTab })));

/** The AI settings: the chosen sub-tab's label as heading, then that sub-tab's page. */
export function AiSettingsPage({ subTab }: { subTab: AiSettingsTab; onOpenTagTranslationSettings: () => void }) {
  const labels = useAiTabLabels();
  return (
    <section>
      <h1 style={{ marginBottom: "var(--space-3)" }}>{labels[subTab]}</h1>
      <Suspense fallback={<SettingsSkeleton />}>
        {subTab === "providers" && <ProvidersTab />}
        {subTab === "analysis" && <AnalysisTab />}
      </Suspense>
    </section>
  );
}
