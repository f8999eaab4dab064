export type { UiTexts } from "./tables/en";

/** The interface languages, in picker order. Their tables load through uiTexts.ts. */
export const UI_LANGUAGE_CODES = ["en", "ko", "ja", "zh-CN", "zh-TW", "es", "pt"] as const;

export type UiLanguage = (typeof UI_LANGUAGE_CODES)[number];

export const DEFAULT_UI_LANGUAGE: UiLanguage = "en";

/** The local-storage key that holds the interface language; nothing else stores it. */
export const UI_LANGUAGE_STORAGE_KEY = "uiLanguage";

export interface UiLanguageOption {
  readonly value: UiLanguage;
  /** The language's own name, shown the same whatever the current language. */
  readonly label: string;
}

export const UI_LANGUAGES: readonly UiLanguageOption[] = [
  { value: "en", label: "English" },
  { value: "ko", label: "한국어" },
  { value: "ja", label: "日本語" },
  { value: "zh-CN", label: "简体中文" },
  { value: "zh-TW", label: "繁體中文" },
  { value: "es", label: "Español" },
  { value: "pt", label: "Português" },
];

/** Exact match only: "KO", "zh" or "ko-KR" are not interface languages. */
export function isUiLanguage(value: unknown): value is UiLanguage {
  return typeof value === "string" && (UI_LANGUAGE_CODES as readonly string[]).includes(value);
}

/**
 * The stored interface language, or English when nothing valid is stored or
 * local storage cannot be read. The browser's own language is never consulted.
 */
export function readStoredUiLanguage(): UiLanguage {
  try {
    const stored = window.localStorage.getItem(UI_LANGUAGE_STORAGE_KEY);
    return isUiLanguage(stored) ? stored : DEFAULT_UI_LANGUAGE;
  } catch {
    return DEFAULT_UI_LANGUAGE;
  }
}

/** Stores the choice; a storage that refuses the write only costs persistence. */
export function writeStoredUiLanguage(language: UiLanguage): void {
  try {
    window.localStorage.setItem(UI_LANGUAGE_STORAGE_KEY, language);
  } catch {
    // The language still applies until the page is loaded again.
  }
}
