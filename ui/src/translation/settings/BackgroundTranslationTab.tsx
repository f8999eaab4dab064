import { useEffect, useRef } from "react";
import { useT } from "../../i18n";
import { SettingsCard } from "../../shell";
import { useBackgroundTranslation } from "../queries";
import { BackgroundStatusPanel } from "./BackgroundStatusPanel";
import { TranslationStatusList } from "./TranslationStatusList";
import { useTranslationSettings } from "./translationSettingsState";
import "./translationSettings.css";

/** The Background Translation page: the engine's progress and every tag with its translation. */
export function BackgroundTranslationTab({ onOpenTagTranslationSettings }: { onOpenTagTranslationSettings: () => void }) {
  const texts = useT().translationSettings.backgroundStatus;
  const engine = useBackgroundTranslation();
  const settings = useTranslationSettings();
  const refreshOnOpen = useRef(engine.refresh);
  useEffect(() => refreshOnOpen.current(), []);

  return (
    <div className="translation-settings">
      <p className="translation-muted translation-page-caption">{texts.pageCaption}</p>
      <SettingsCard>
        {settings.backgroundOn ? (
          <BackgroundStatusPanel engine={engine} language={settings.language} onOpenSettings={onOpenTagTranslationSettings} />
        ) : (
          <div className="translation-off">
            <h2 className="translation-section-title">{texts.offTitle}</h2>
            <p className="translation-muted">{texts.offBody}</p>
            <button type="button" className="translation-button" data-primary="true" onClick={onOpenTagTranslationSettings}>
              {texts.openTranslationSettings}
            </button>
          </div>
        )}
      </SettingsCard>
      <TranslationStatusList language={settings.language} />
    </div>
  );
}
