// The AI settings category: the chosen sub-tab's page.
import type { AiSettingsTab } from "../../shell/primitives";
import { useAiTabLabels } from "./aiTabLabels";

/** The AI settings: the chosen sub-tab's label as heading, then that sub-tab's page. */
export function AiSettingsPage({ subTab }: { subTab: AiSettingsTab; onOpenTagTranslationSettings: () => void }) {
  const labels = useAiTabLabels();
  return (
    <section>
      <h1 style={{ marginBottom: "var(--space-3)" }}>{labels[subTab]}</h1>
    </section>
  );
}
