export { I18nProvider, useI18n, useOptionalI18n, useT, type I18nValue } from "./I18nProvider";
export { interpolate, interpolateNodes, placeholderNames, type InterpolationNodes, type InterpolationValues } from "./interpolate";
export {
  DEFAULT_UI_LANGUAGE,
  UI_LANGUAGES,
  UI_LANGUAGE_STORAGE_KEY,
  UI_LANGUAGE_CODES,
  isUiLanguage,
  readStoredUiLanguage,
  type UiLanguage,
  type UiLanguageOption,
  type UiTexts,
} from "./languages";
export { loadUiTexts, loadedUiTexts } from "./uiTexts";
export { formatCount, formatDecimal, pluralText } from "./plural";
