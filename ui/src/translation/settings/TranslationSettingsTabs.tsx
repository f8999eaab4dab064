import { lazy, Suspense } from "react";
import type { AiSettingsTab } from "../../shell";

// The pages load with their first showing, keeping them out of the first screen's script.
const TagTranslationTab = lazy(() => import("./TagTranslationTab").then((module) => ({ default: module.TagTranslationTab })));
const BackgroundTranslationTab = lazy(() =>
  import("./BackgroundTranslationTab").then((module) => ({ default: module.BackgroundTranslationTab })),
);

/** The AI settings' two translation sub-tabs, under the heading the AI settings page shows. */
export function TranslationSettingsTabs({
  subTab,
  onOpenTagTranslationSettings,
}: {
  subTab: AiSettingsTab;
  onOpenTagTranslationSettings: () => void;
}) {
  return (
    <Suspense fallback={null}>
      {subTab === "translation" && <TagTranslationTab />}
      {subTab === "background-translation" && <BackgroundTranslationTab onOpenTagTranslationSettings={onOpenTagTranslationSettings} />}
    </Suspense>
  );
}
