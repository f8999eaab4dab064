import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { DEFAULT_UI_LANGUAGE, isUiLanguage, readStoredUiLanguage, writeStoredUiLanguage, type UiLanguage, type UiTexts } from "./languages";
import { loadUiTexts, loadedUiTexts } from "./uiTexts";

export interface I18nValue {
  readonly locale: UiLanguage;
  readonly setLocale: (language: UiLanguage) => void;
  readonly t: UiTexts;
}

const I18nContext = createContext<I18nValue | null>(null);

/** Shows the language once its table is at hand; the latest choice wins over earlier ones still loading. */
function switchWhenLoaded(language: UiLanguage, latest: { current: UiLanguage }, show: (language: UiLanguage) => void) {
  if (loadedUiTexts(language)) {
    show(language);
    return;
  }
  loadUiTexts(language).then(
    () => {
      if (latest.current === language) show(language);
    },
    (error: unknown) => console.error(`loading the ${language} texts failed`, error),
  );
}

export function I18nProvider({ children }: { children?: ReactNode }) {
  // Read once: later changes of the stored key by others do not switch the page. The boot
  // fetches the stored language's table before the first render; should that have failed,
  // English shows until it arrives.
  const stored = useRef<UiLanguage>(readStoredUiLanguage());
  const [locale, setLocaleState] = useState<UiLanguage>(() => (loadedUiTexts(stored.current) ? stored.current : DEFAULT_UI_LANGUAGE));
  const latest = useRef<UiLanguage>(stored.current);

  useEffect(() => {
    // Only at mount (the stored language never changes): later switches go through setLocale.
    if (!loadedUiTexts(stored.current)) switchWhenLoaded(stored.current, latest, setLocaleState);
  }, []);

  const setLocale = useCallback((language: UiLanguage) => {
    // A code from outside the seven would leave every screen without a table.
    if (!isUiLanguage(language)) return;
    latest.current = language;
    writeStoredUiLanguage(language);
    switchWhenLoaded(language, latest, setLocaleState);
  }, []);

  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  // A new record only on a change of language, so readers re-render only then.
  const value = useMemo<I18nValue>(() => ({ locale, setLocale, t: loadedUiTexts(locale)! }), [locale, setLocale]);

  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (value === null) throw new Error("useI18n() must be used within an I18nProvider");
  return value;
}

/** The provider's value, or null outside one: for the error fallbacks, which must render anyway. */
export function useOptionalI18n(): I18nValue | null {
  return useContext(I18nContext);
}

export function useT(): UiTexts {
  return useI18n().t;
}
