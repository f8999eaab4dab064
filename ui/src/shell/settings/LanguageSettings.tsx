import { UI_LANGUAGES, useI18n, type UiLanguage } from "../../i18n";
import { CustomSelect } from "../primitives/CustomSelect";
import { LabeledField, SettingsCard } from "../primitives/layout";

export function LanguageSettings({ onOpenTagTranslationSettings }: { onOpenTagTranslationSettings: () => void }) {
  const { locale, setLocale, t } = useI18n();
  const language = t.appearance.language;
  return (
    <SettingsCard>
      <LabeledField
        label={language.label}
        style={{ marginBottom: 0 }}
        caption={
          <>
            {language.tagTranslationNote}{" "}
            <button type="button" className="settings-inline-link" onClick={onOpenTagTranslationSettings}>
              {language.tagTranslationLink}
              <span aria-hidden="true"> →</span>
            </button>
          </>
        }
      >
        <CustomSelect
          fullWidth
          aria-label={language.label}
          value={locale}
          options={UI_LANGUAGES}
          onChange={(code) => setLocale(code as UiLanguage)}
        />
      </LabeledField>
    </SettingsCard>
  );
}
