// The screen of each view, inside a boundary named after the view. Keyed by the view's name:
// a change to another kind of view builds the new screen from scratch (clearing a caught
// error), a change within one kind hands the same screen its new field.
import { lazy, Suspense } from "react";
import { PersonaScreen } from "../library/persona/PersonaScreen";
import { VaultScreen } from "../library/vault/VaultScreen";
import { TemplateStudio } from "../templates/studio/TemplateStudio";
import { AppErrorBoundary } from "./errors/AppErrorBoundary";
import type { AppView } from "./navigation";

// Tag Insights with its search, and the settings screen with its pages, load with their view,
// not with the first screen.
const TagInsightsView = lazy(() => import("../analysis/insights/TagInsightsView").then((m) => ({ default: m.TagInsightsView })));
const SettingsScreen = lazy(() => import("./settings/SettingsScreen").then((m) => ({ default: m.SettingsScreen })));

function screenOf(view: AppView) {
  switch (view.name) {
    case "all-vault":
      return <VaultScreen filter={view.filter} />;
    case "persona-detail":
      return <PersonaScreen personaId={view.personaId} />;
    case "prompt-templates":
      return <TemplateStudio />;
    case "tag-insights":
      return (
        <Suspense fallback={null}>
          <TagInsightsView />
        </Suspense>
      );
    case "settings":
      return (
        <Suspense fallback={null}>
          <SettingsScreen target={view.target} />
        </Suspense>
      );
  }
}

export function ViewScreen({ view }: { view: AppView }) {
  return (
    <AppErrorBoundary key={view.name} scope={view.name}>
      {screenOf(view)}
    </AppErrorBoundary>
  );
}
