// The screen of the view "prompt-templates". The studio and its drag-and-drop library load with
// the view's first opening, keeping them out of the first screen's script.
import { lazy, Suspense } from "react";
import { useT } from "../../i18n";

const TemplateStudioScreen = lazy(() => import("./TemplateStudioScreen").then((module) => ({ default: module.TemplateStudioScreen })));

export function TemplateStudio() {
  const label = useT().frame.views.promptTemplates;
  return (
    <Suspense fallback={<section aria-label={label} aria-busy="true" />}>
      <TemplateStudioScreen />
    </Suspense>
  );
}
