import { useEffect, useMemo, useRef, useState } from "react";
import { useI18n } from "../../i18n";
import { Modal } from "../../shell";
import { localizedLanguageName, searchTargetLanguages, TARGET_LANGUAGES_BY_NAME, type TargetLanguage } from "../languages";

/** The second line of an option: the language's name in the interface language and in English. */
function secondLine(language: TargetLanguage, localized: string | null): string {
  const parts: string[] = [];
  for (const name of [localized, language.english]) {
    if (name && name !== language.native && !parts.includes(name)) parts.push(name);
  }
  return parts.join(" · ");
}

/** The dialog that picks any target language, with a search over every name. */
export function LanguagePickerDialog({
  current,
  onConfirm,
  onCancel,
}: {
  current: string;
  onConfirm: (code: string) => void;
  onCancel: () => void;
}) {
  const { t, locale } = useI18n();
  const texts = t.translationSettings.languagePicker;
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState<string | null>(current);
  const list = useRef<HTMLDivElement>(null);
  const localized = useMemo(() => {
    const names = new Map(TARGET_LANGUAGES_BY_NAME.map((language) => [language.code, localizedLanguageName(language.code, locale)]));
    return (code: string) => names.get(code) ?? null;
  }, [locale]);
  const shown = useMemo(() => searchTargetLanguages(query, TARGET_LANGUAGES_BY_NAME, localized), [query, localized]);

  useEffect(() => {
    if (highlight === null) return;
    list.current?.querySelector(`[data-code="${CSS.escape(highlight)}"]`)?.scrollIntoView({ block: "nearest" });
  }, [highlight, shown]);

  const confirm = () => {
    if (highlight !== null) onConfirm(highlight);
  };
  const move = (step: 1 | -1) => {
    if (shown.length === 0) return;
    const at = shown.findIndex((language) => language.code === highlight);
    const next = at < 0 ? (step === 1 ? 0 : shown.length - 1) : Math.min(shown.length - 1, Math.max(0, at + step));
    setHighlight(shown[next]!.code);
  };

  return (
    <Modal
      title={texts.title}
      width={440}
      onCancel={onCancel}
      footer={
        <div className="translation-dialog-footer">
          <button type="button" className="translation-button" onClick={onCancel}>
            {texts.cancel}
          </button>
          <button type="button" className="translation-button" data-primary="true" onClick={confirm} disabled={highlight === null}>
            {texts.confirm}
          </button>
        </div>
      }
    >
      <input
        className="text-input"
        autoFocus
        type="search"
        aria-label={texts.searchPlaceholder}
        placeholder={texts.searchPlaceholder}
        value={query}
        onChange={(event) => setQuery(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "ArrowDown" || event.key === "ArrowUp") {
            event.preventDefault();
            move(event.key === "ArrowDown" ? 1 : -1);
          } else if (event.key === "Enter" && !event.nativeEvent.isComposing) {
            event.preventDefault();
            confirm();
          }
        }}
      />
      <div ref={list} role="listbox" aria-label={texts.title} className="language-picker-list">
        {shown.length === 0 && <p className="translation-muted">{texts.noResults}</p>}
        {shown.map((language) => {
          const chosen = language.code === highlight;
          const detail = secondLine(language, localized(language.code));
          return (
            <div
              key={language.code}
              role="option"
              aria-selected={chosen}
              data-code={language.code}
              className="language-picker-option"
              onClick={() => setHighlight(language.code)}
              onDoubleClick={() => onConfirm(language.code)}
            >
              <span className="language-picker-names">
                <span>{language.native}</span>
                {detail && <span className="translation-muted">{detail}</span>}
              </span>
              <span className="language-picker-code">
                {language.code}
                {chosen && <span aria-hidden="true"> ✓</span>}
              </span>
            </div>
          );
        })}
      </div>
    </Modal>
  );
}
