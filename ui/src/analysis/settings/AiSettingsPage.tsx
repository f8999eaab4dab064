// The analysis area's screens: Tag Insights and the AI settings category.
import { useT } from "../../i18n";
import type { AiSettingsTab } from "../../shell/primitives";

export function TagInsightsScreen() {
  return <section aria-label="Tag Insights" />;
}

export function useAiTabLabels(): Record<AiSettingsTab, string> {
  const tabs = useT().aiProviders.tabs;
  return {
    providers: tabs.providers,
    analysis: tabs.analysisBehavior,
    translation: tabs.translation,
    "background-translation": tabs.backgroundTranslation,
  };
}

/** The AI settings: the chosen sub-tab's label as heading, then that sub-tab's page. */
export function AiSettingsPage({ subTab }: { subTab: AiSettingsTab; onOpenTagTranslationSettings: () => void }) {
  const labels = useAiTabLabels();
  return (
    <section>
      <h1 style={{ marginBottom: "var(--space-3)" }}>{labels[subTab]}</h1>
    </section>
  );
}
