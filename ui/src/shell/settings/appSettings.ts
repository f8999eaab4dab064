// The app settings: every key the interface reads or writes, and the one pair of hooks through
// which a screen reads and writes one. Each setting is cached under ["settings", key], so a
// write refreshes exactly its own readers, and ["settings"] refreshes them all.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { commands, unwrapCommandResult } from "../../ipc/client";

export const APP_SETTINGS = {
  theme: "theme",
  accentColor: "accent_color",
  tagColorMode: "tag_color_mode",
  cardViewMode: "card_view_mode",
  appLanguage: "app_language",
  errorReportingOptedIn: "error_reporting_opted_in",
  hasCompletedOnboarding: "has_completed_onboarding",
  includeTranslationsInCloudDecompose: "include_translations_in_cloud_decompose",
  visionProvider: "vision_provider",
  geminiThinkingLevel: "gemini_thinking_level",
  openaiReasoningLevel: "openai_reasoning_level",
  anthropicReasoningLevel: "anthropic_reasoning_level",
  geminiRateTier: "gemini_rate_tier",
  visionImageResolution: "vision_image_resolution",
  decomposeTagDensity: "decompose_tag_density",
  autoDecompose: "auto_decompose",
  customBaseUrl: "custom_base_url",
  customModel: "custom_model",
  modelRecommendations: "model_recommendations",
  modelCatalogGemini: "model_catalog_gemini",
  modelCatalogOpenai: "model_catalog_openai",
  modelCatalogAnthropic: "model_catalog_anthropic",
  ollamaBaseUrl: "ollama_base_url",
  ollamaModel: "ollama_model",
  ollamaTranslationModel: "ollama_translation_model",
  showTagInlineTranslation: "show_tag_inline_translation",
  enableLocalTranslation: "enable_local_translation",
  translationProvider: "translation_provider",
  translationCustomBaseUrl: "translation_custom_base_url",
  translationCustomModel: "translation_custom_model",
  translationCustomUseVisionServer: "translation_custom_use_vision_server",
} as const;

/** The model chosen for a provider, stored under "<provider>_model". */
export type ModelSettingKey = `${string}_model`;

export type AppSettingKey = (typeof APP_SETTINGS)[keyof typeof APP_SETTINGS] | ModelSettingKey;

export const modelSettingOf = (provider: string): ModelSettingKey => `${provider}_model`;

/** Every setting's queries at once. */
export const ALL_SETTINGS_QUERY_KEY = ["settings"] as const;

export const appSettingQueryKey = (key: AppSettingKey) => ["settings", key] as const;

/** The stored text, or null when the setting was never written. Also for code that runs before React. */
export async function readAppSetting(key: AppSettingKey): Promise<string | null> {
  return unwrapCommandResult(await commands.getAppSetting(key));
}

export async function writeAppSetting(key: AppSettingKey, value: string): Promise<void> {
  unwrapCommandResult(await commands.setAppSetting(key, value));
}

/** One setting's stored text; `select` reads it as something else without changing what is cached. */
export function useAppSetting<T = string | null>(
  key: AppSettingKey,
  options: { enabled?: boolean; select?: (stored: string | null) => T } = {},
) {
  return useQuery({
    queryKey: appSettingQueryKey(key),
    queryFn: () => readAppSetting(key),
    enabled: options.enabled,
    select: options.select,
  });
}

export interface SetAppSettingOptions<V, C> {
  /** Runs before the write; what it returns comes back to `onFailed`. */
  onMutate?: (value: V) => C;
  /** Runs once the back end has stored the value, before the setting is read again. */
  onStored?: (value: V) => void;
  onFailed?: (value: V, context: C | undefined) => void;
  /** Reads the setting again after a failed write too, for a value shown before it was stored. */
  rereadAfterFailure?: boolean;
}

/** Writes one setting (a boolean as "true" or "false") and then reads it again. */
export function useSetAppSetting<V extends string | boolean = string, C = unknown>(
  key: AppSettingKey,
  options: SetAppSettingOptions<V, C> = {},
) {
  const queryClient = useQueryClient();
  const queryKey = appSettingQueryKey(key);
  const reread = () => queryClient.invalidateQueries({ queryKey });
  const { onMutate, onStored, onFailed, rereadAfterFailure = false } = options;
  return useMutation({
    mutationKey: queryKey,
    onMutate,
    mutationFn: (value: V) => writeAppSetting(key, String(value)),
    onSuccess: (_, value) => {
      onStored?.(value);
      return rereadAfterFailure ? undefined : reread();
    },
    onError: onFailed && ((_error, value, context) => onFailed(value, context)),
    onSettled: rereadAfterFailure ? reread : undefined,
  });
}
