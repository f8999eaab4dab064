import { useT } from "../../i18n";
import type { AiSettingsTab } from "../../shell";

/** The AI settings' sub-tab labels, in the interface's language. */
export function useAiTabLabels(): Record<AiSettingsTab, string> {
  const tabs = useT().aiProviders.tabs;
  return {
    providers: tabs.providers,
    analysis: tabs.analysisBehavior,
    translation: tabs.translation,
    "background-translation": tabs.backgroundTranslation,
  };
}
