// What other screens read of tag translation: the map of the target language with the calls that
// fill it, the background engine's state, and the settings these screens follow.
import { createContext, useContext, useEffect } from "react";
import { APP_SETTINGS, useAppSetting } from "../shell";
import { resolveTargetLanguage } from "./languages";
import type { BackgroundTranslationState } from "./translationQueue";

export const TAG_TRANSLATION_STATUS_SCOPE = "tag-translation-status";

export interface TagTranslations {
  /** Tag key (English, trimmed, lower-cased) → text in the target language. */
  translations: ReadonlyMap<string, string>;
  reconcileTranslations(tags: readonly string[]): Promise<void>;
  saveManualTranslation(tagKey: string, text: string): Promise<void>;
  resetTranslation(tagKey: string): Promise<void>;
  revertManualTranslation(tagKey: string): Promise<{ translatedText: string; source: string } | null>;
}

export interface BackgroundTranslation {
  state: BackgroundTranslationState;
  pause(): void;
  resume(): void;
  refresh(): void;
  retryFailed(): void;
}

export const TagTranslationsContext = createContext<TagTranslations | null>(null);
export const BackgroundTranslationContext = createContext<BackgroundTranslation | null>(null);

export function useTagTranslations(): TagTranslations {
  const value = useContext(TagTranslationsContext);
  if (!value) throw new Error("useTagTranslations() must be used within a TagTranslationProvider");
  return value;
}

export function useBackgroundTranslation(): BackgroundTranslation {
  const value = useContext(BackgroundTranslationContext);
  if (!value) throw new Error("useBackgroundTranslation() must be used within a TagTranslationProvider");
  return value;
}

/** Whether translations show under tags: on unless stored "false". */
export function useShowInlineTranslation(): boolean {
  return useAppSetting(APP_SETTINGS.showTagInlineTranslation, { select: (stored) => stored !== "false" }).data ?? true;
}

/** The resolved target language, or null while the setting loads. */
export function useTargetLanguage(): string | null {
  const { data, isSuccess } = useAppSetting(APP_SETTINGS.appLanguage);
  return isSuccess ? resolveTargetLanguage(data) : null;
}

/**
 * For a screen that shows tags: asks for their translations and gives the map to show under
 * them, or null while translations are hidden.
 */
export function useShownTagTranslations(tags: readonly string[]): ReadonlyMap<string, string> | null {
  const context = useContext(TagTranslationsContext);
  const show = useShowInlineTranslation();
  const joined = tags.join("\n");
  const reconcile = context?.reconcileTranslations;
  useEffect(() => {
    if (reconcile && joined !== "") void reconcile(joined.split("\n"));
  }, [reconcile, joined]);
  return show && context ? context.translations : null;
}
