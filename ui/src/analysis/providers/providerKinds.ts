// The five provider kinds, their labels and the settings that belong to each.
import type { UiTexts } from "../../i18n";

export const CLOUD_PROVIDER_IDS = ["gemini", "openai", "anthropic"] as const;
export type CloudProviderId = (typeof CLOUD_PROVIDER_IDS)[number];
export type ProviderId = CloudProviderId | "ollama" | "custom";

/** The product names of the providers; the user's own server is named in the interface language. */
export const PROVIDER_LABELS: Readonly<Record<Exclude<ProviderId, "custom">, string>> = {
  gemini: "Google Gemini",
  openai: "OpenAI",
  anthropic: "Anthropic",
  ollama: "Ollama",
};

/** A provider's name as the interface shows it; an unknown provider by its id. */
export function providerName(provider: string, texts: Pick<UiTexts, "aiScreens">): string {
  if (provider === "custom") return texts.aiScreens.customProvider;
  return Object.hasOwn(PROVIDER_LABELS, provider) ? PROVIDER_LABELS[provider as keyof typeof PROVIDER_LABELS] : provider;
}

/** The label the model chain's errors carry. */
export const CHAIN_LABELS: Readonly<Record<CloudProviderId, string>> = {
  gemini: "Gemini",
  openai: "OpenAI",
  anthropic: "Anthropic",
};

export function isCloudProvider(provider: string): provider is CloudProviderId {
  return (CLOUD_PROVIDER_IDS as readonly string[]).includes(provider);
}

/** Reads an unset or empty provider as "gemini"; an unknown one stays as it is. */
export function visionProviderOf(value: string | null | undefined): string {
  return value ? value : "gemini";
}

export type ThinkingLevel = "low" | "default";

export const normalizeThinkingLevel = (value: string | null | undefined): ThinkingLevel => (value === "low" ? "low" : "default");

/** "gemini_thinking_level" for Gemini, "<provider>_reasoning_level" for the others. */
export function thinkingSettingOf(
  provider: CloudProviderId,
): "gemini_thinking_level" | "openai_reasoning_level" | "anthropic_reasoning_level" {
  return provider === "gemini" ? "gemini_thinking_level" : provider === "openai" ? "openai_reasoning_level" : "anthropic_reasoning_level";
}

/** A cloud model setting that names no one model means the Auto chain. */
export const isAutoModelSetting = (value: string | null | undefined): boolean => !value || value === "auto";

// Model ids from a file or a cache must look like ids before they reach a request path.
const MODEL_ID = /^[A-Za-z0-9][A-Za-z0-9._:-]{0,99}$/;

export const isValidModelId = (value: unknown): value is string => typeof value === "string" && MODEL_ID.test(value);

/** Only the valid ids of a list; anything but a list gives an empty one. */
export const validModelIds = (value: unknown): string[] => (Array.isArray(value) ? value.filter(isValidModelId) : []);

/** Gemini ids of major version 0, 1 or 2 ("gemini-2.5-flash"), which the chain never tries. */
export const isRetiredGeminiId = (id: string): boolean => /^gemini-[012](?:\.\d+)*-/i.test(id);
