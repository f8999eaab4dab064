import { useState } from "react";
import { useT } from "../../i18n";
import { CustomSelect, LabeledField, type SelectOption } from "../../shell";
import { findTargetLanguage, QUICK_TARGET_LANGUAGES } from "../languages";
import { InfoTip } from "./InfoTip";
import { LanguagePickerDialog } from "./LanguagePickerDialog";

const MORE_LANGUAGES = "__more_languages__";

/** The target-language select: the quick languages, the current one when it is not among them, and the picker. */
export function TargetLanguageField({ language, onChange }: { language: string; onChange: (code: string) => void }) {
  const texts = useT().translationSettings.language;
  const [picking, setPicking] = useState(false);
  const options: SelectOption[] = QUICK_TARGET_LANGUAGES.map((entry) => ({ value: entry.code, label: entry.native }));
  if (!options.some((option) => option.value === language)) {
    options.push({ value: language, label: findTargetLanguage(language)?.native ?? language });
  }
  options.push({ value: MORE_LANGUAGES, label: texts.moreLanguages, dividerBefore: true });
  return (
    <LabeledField
      label={
        <span className="translation-label-with-tip">
          {texts.label}
          <InfoTip text={texts.tooltip} />
        </span>
      }
      caption={texts.caption}
    >
      <CustomSelect
        id="tag-translation-language"
        fullWidth
        aria-label={texts.label}
        value={language}
        options={options}
        onChange={(value) => (value === MORE_LANGUAGES ? setPicking(true) : value !== language && onChange(value))}
      />
      {picking && (
        <LanguagePickerDialog
          current={language}
          onCancel={() => setPicking(false)}
          onConfirm={(code) => {
            setPicking(false);
            if (code !== language) onChange(code);
          }}
        />
      )}
    </LabeledField>
  );
}
