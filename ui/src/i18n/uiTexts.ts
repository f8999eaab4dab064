// English is part of the page; the other tables are fetched from the page's own files when a
// language is first chosen, so the first screen carries English and at most one more table.
import { en, type UiTexts } from "./tables/en";
import type { UiLanguage } from "./languages";

type OtherLanguage = Exclude<UiLanguage, "en">;

const loaders: Record<OtherLanguage, () => Promise<UiTexts>> = {
  ko: () => import("./tables/ko").then((module) => module.ko),
  ja: () => import("./tables/ja").then((module) => module.ja),
  "zh-CN": () => import("./tables/zh-CN").then((module) => module.zhCN),
  "zh-TW": () => import("./tables/zh-TW").then((module) => module.zhTW),
  es: () => import("./tables/es").then((module) => module.es),
  pt: () => import("./tables/pt").then((module) => module.pt),
};

const loaded = new Map<UiLanguage, UiTexts>([["en", en]]);
const loading = new Map<UiLanguage, Promise<UiTexts>>();

/** The table of a language when it is already at hand. */
export function loadedUiTexts(language: UiLanguage): UiTexts | undefined {
  return loaded.get(language);
}

/** The table of a language, fetched once; a failed fetch is tried again at the next call. */
export function loadUiTexts(language: UiLanguage): Promise<UiTexts> {
  const ready = loaded.get(language);
  if (ready) return Promise.resolve(ready);
  let pending = loading.get(language);
  if (!pending) {
    pending = loaders[language as OtherLanguage]().then(
      (texts) => {
        loaded.set(language, texts);
        loading.delete(language);
        return texts;
      },
      (error: unknown) => {
        loading.delete(language);
        throw error;
      },
    );
    loading.set(language, pending);
  }
  return pending;
}

/** Puts a table in place without fetching it (tests hold every table from the start). */
export function registerUiTexts(language: UiLanguage, texts: UiTexts): void {
  loaded.set(language, texts);
}

/** Forgets a fetched table, so a test can watch it being fetched again. */
export function forgetUiTexts(language: Exclude<UiLanguage, "en">): void {
  loaded.delete(language);
}
