// The languages tags are translated into, and the rule that reads the stored choice. The code
// "en" means nothing is translated.

export interface TargetLanguage {
  code: string;
  english: string;
  native: string;
}

import { LANGUAGE_TABLE, QUICK_LANGUAGE_CODES } from "./data/targetLanguages";

export const DEFAULT_TARGET_LANGUAGE = "ko";

export const TARGET_LANGUAGES: readonly TargetLanguage[] = LANGUAGE_TABLE.map(([code, english, native]) => ({ code, english, native }));

const BY_CODE = new Map(TARGET_LANGUAGES.map((language) => [language.code, language]));

/** The stored `app_language` as a known code; anything else is the default. */
export function resolveTargetLanguage(value: string | null | undefined): string {
  return value != null && BY_CODE.has(value) ? value : DEFAULT_TARGET_LANGUAGE;
}

/** The English name of a language, as prompts name it. */
export function targetLanguageName(code: string | null | undefined): string {
  return BY_CODE.get(resolveTargetLanguage(code))!.english;
}

/** The languages the settings select offers first, in its order. */
export const QUICK_TARGET_LANGUAGES: readonly TargetLanguage[] = QUICK_LANGUAGE_CODES.map((code) => BY_CODE.get(code)!);

export const findTargetLanguage = (code: string): TargetLanguage | undefined => BY_CODE.get(code);

/** Accents and case do not matter when searching: "espanol" finds "Español". */
function foldForSearch(text: string): string {
  return text.normalize("NFD").replace(/\p{M}/gu, "").normalize("NFC").toLowerCase().trim();
}

const byEnglishName = (a: TargetLanguage, b: TargetLanguage) => a.english.localeCompare(b.english, "en");

/** The languages matching a query, best first: the code, then a whole name, then a prefix, then a part. */
export function searchTargetLanguages(
  query: string,
  languages: readonly TargetLanguage[],
  localizedName: (code: string) => string | null | undefined,
): TargetLanguage[] {
  const wanted = foldForSearch(query);
  if (wanted === "") return [...languages];
  const ranked: { language: TargetLanguage; rank: number }[] = [];
  for (const language of languages) {
    const code = foldForSearch(language.code);
    const names = [language.english, language.native, localizedName(language.code) ?? ""].map(foldForSearch).filter(Boolean);
    const rank =
      code === wanted
        ? 0
        : names.includes(wanted)
          ? 1
          : code.startsWith(wanted) || names.some((name) => name.startsWith(wanted))
            ? 2
            : names.some((name) => name.includes(wanted))
              ? 3
              : -1;
    if (rank >= 0) ranked.push({ language, rank });
  }
  return ranked.sort((a, b) => a.rank - b.rank || byEnglishName(a.language, b.language)).map((entry) => entry.language);
}

/** Every language, sorted by English name: the picker's list before a search. */
export const TARGET_LANGUAGES_BY_NAME: readonly TargetLanguage[] = [...TARGET_LANGUAGES].sort(byEnglishName);

/** The platform's name of a language in the given locale, or null when it has none of its own. */
export function localizedLanguageName(code: string, locale: string): string | null {
  try {
    const asked = code === "zh-CN" ? "zh-Hans" : code === "zh-TW" ? "zh-Hant" : code;
    const name = new Intl.DisplayNames([locale], { type: "language" }).of(asked);
    return name && name.toLowerCase() !== asked.toLowerCase() && name.toLowerCase() !== code.toLowerCase() ? name : null;
  } catch {
    return null;
  }
}
