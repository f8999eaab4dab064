import { useLayoutEffect, useState } from "react";
import { AiSettingsPage } from "../../analysis/settings/AiSettingsPage";
import { useAiTabLabels } from "../../analysis/settings/aiTabLabels";
import { useT } from "../../i18n";
import { SyncSettingsPage } from "../../sync/settings/SyncSettingsPage";
import { TranslationSettingsTabs } from "../../translation/settings/TranslationSettingsTabs";
import { AnalysisUsagePage } from "../../usage/analytics/AnalysisUsagePage";
import { GeneralSettings } from "./GeneralSettings";
import {
  AI_SETTINGS_TABS,
  SETTINGS_CATEGORIES,
  TAG_TRANSLATION_LANGUAGE_TARGET,
  type AiSettingsTab,
  type SettingsCategory,
  type SettingsTarget,
} from "../navigation";

interface SettingsState {
  category: SettingsCategory;
  aiSubTab: AiSettingsTab;
  focusId: string | null;
}

function stateFrom(target: SettingsTarget): SettingsState {
  return { category: target.category, aiSubTab: target.aiSubTab ?? "providers", focusId: target.focusId ?? null };
}

const INITIAL: SettingsState = { category: "general", aiSubTab: "providers", focusId: null };

export function SettingsScreen({ target }: { target?: SettingsTarget }) {
  const t = useT();
  const tabLabels = useAiTabLabels();
  const [state, setState] = useState<SettingsState>(() => (target ? stateFrom(target) : INITIAL));
  const [lastTarget, setLastTarget] = useState(target);

  // A new target record is applied in the same render; an absent one keeps the state.
  let current = state;
  if (target !== lastTarget) {
    setLastTarget(target);
    if (target) {
      current = stateFrom(target);
      setState(current);
    }
  }

  // One attempt per request: found or not, the focus id is dropped.
  useLayoutEffect(() => {
    if (current.focusId === null) return;
    const element = document.getElementById(current.focusId);
    if (element) {
      element.scrollIntoView({ block: "nearest", inline: "nearest" });
      element.focus();
    }
    setState((previous) => ({ ...previous, focusId: null }));
  }, [current.focusId, current.category, current.aiSubTab]);

  const chooseCategory = (category: SettingsCategory) =>
    setState((previous) => (previous.category === category ? previous : { category, aiSubTab: "providers", focusId: null }));
  const chooseSubTab = (aiSubTab: AiSettingsTab) => setState({ category: "ai-providers", aiSubTab, focusId: null });
  const openTagTranslation = (focus: boolean) => () =>
    setState(stateFrom(focus ? TAG_TRANSLATION_LANGUAGE_TARGET : { category: "ai-providers", aiSubTab: "translation" }));

  const labels: Record<SettingsCategory, string> = {
    general: t.settingsNav.general,
    "ai-providers": t.settingsNav.aiProviders,
    "analysis-usage": t.settingsNav.analysisUsage,
    sync: t.settingsNav.sync,
  };

  return (
    <div className="settings-shell">
      <nav className="settings-nav">
        {SETTINGS_CATEGORIES.map((category) => {
          const chosen = current.category === category;
          if (category !== "ai-providers") {
            return (
              <button
                key={category}
                type="button"
                className="sidebar-row"
                data-active={chosen ? "true" : "false"}
                onClick={() => chooseCategory(category)}
              >
                {labels[category]}
              </button>
            );
          }
          return (
            <div key={category} className="settings-nav-group" role="group" aria-label={labels[category]}>
              <button
                type="button"
                className="sidebar-row settings-nav-group-row"
                data-current-group={chosen ? "true" : "false"}
                onClick={() => chooseCategory(category)}
              >
                {labels[category]}
              </button>
              {AI_SETTINGS_TABS.map((tab) => {
                const active = chosen && current.aiSubTab === tab;
                return (
                  <button
                    key={tab}
                    type="button"
                    className="sidebar-row settings-nav-subrow"
                    data-active={active ? "true" : "false"}
                    aria-current={active ? "page" : undefined}
                    onClick={() => chooseSubTab(tab)}
                  >
                    {tabLabels[tab]}
                  </button>
                );
              })}
            </div>
          );
        })}
      </nav>
      <div className="settings-detail">
        {current.category === "general" && <GeneralSettings onOpenTagTranslationSettings={openTagTranslation(true)} />}
        {current.category === "ai-providers" && (
          <>
            <AiSettingsPage subTab={current.aiSubTab} onOpenTagTranslationSettings={openTagTranslation(false)} />
            <TranslationSettingsTabs subTab={current.aiSubTab} onOpenTagTranslationSettings={openTagTranslation(false)} />
          </>
        )}
        {current.category === "analysis-usage" && (
          <>
            <h1 style={{ marginBottom: "var(--space-3)" }}>{t.analysisUsage.title}</h1>
            <AnalysisUsagePage />
          </>
        )}
        {current.category === "sync" && <SyncSettingsPage />}
      </div>
    </div>
  );
}
