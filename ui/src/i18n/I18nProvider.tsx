import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { UI_TEXTS, isUiLanguage, readStoredUiLanguage, writeStoredUiLanguage, type UiLanguage, type UiTexts } from "./languages";

export interface I18nValue {
  readonly locale: UiLanguage;
  readonly setLocale: (language: UiLanguage) => void;
  readonly t: UiTexts;
}

const I18nContext = createContext<I18nValue | null>(null);

export function I18nProvider({ children }: { children?: ReactNode }) {
  // Read once: later changes of the stored key by others do not switch the page.
  const [locale, setLocaleState] = useState<UiLanguage>(readStoredUiLanguage);

  const setLocale = useCallback((language: UiLanguage) => {
    // A code from outside the seven would leave every screen without a table.
    if (!isUiLanguage(language)) return;
    setLocaleState(language);
    writeStoredUiLanguage(language);
  }, []);

  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  // A new record only on a change of language, so readers re-render only then.
  const value = useMemo<I18nValue>(() => ({ locale, setLocale, t: UI_TEXTS[locale] }), [locale, setLocale]);

  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (value === null) throw new Error("useI18n() must be used within an I18nProvider");
  return value;
}

export function useT(): UiTexts {
  return useI18n().t;
}
