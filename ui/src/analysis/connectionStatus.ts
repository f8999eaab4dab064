// The vision provider's connection as the title bar shows it.
import { useQuery } from "@tanstack/react-query";
import { commands, unwrapCommandResult } from "../ipc/client";
import { APP_SETTINGS, modelSettingOf, useAppSetting } from "../shell/primitives";

export type ConnectionTier = "cloud" | "local" | "custom";

export interface VisionConnectionStatus {
  tier: ConnectionTier;
  connected: boolean;
  label: string;
}

export const CLOUD_PROVIDER_NAMES: Readonly<Record<string, string>> = {
  gemini: "Google Gemini",
  openai: "OpenAI",
  anthropic: "Anthropic",
};

/** Reads an unset or empty provider as "gemini". */
export function visionProviderOf(value: string | null | undefined): string {
  return value ? value : "gemini";
}

export function useVisionConnectionStatus(): VisionConnectionStatus {
  const provider = visionProviderOf(useAppSetting(APP_SETTINGS.visionProvider).data);
  const cloudName = CLOUD_PROVIDER_NAMES[provider];
  const model = useAppSetting(modelSettingOf(provider), { enabled: cloudName !== undefined }).data;
  const hasKey = useQuery({
    queryKey: ["settings", "api-key", provider],
    queryFn: async () => unwrapCommandResult(await commands.hasApiKey(provider)),
    enabled: cloudName !== undefined,
  }).data;

  if (cloudName !== undefined) {
    if (hasKey !== true) return { tier: "cloud", connected: false, label: "Cloud · Missing Key" };
    return { tier: "cloud", connected: true, label: `Cloud · ${cloudName} / ${model ? model : "auto"}` };
  }
  // The local server's client and the custom server's settings come with the provider
  // settings; until a server can be asked, neither counts as connected.
  if (provider === "custom") return { tier: "custom", connected: false, label: "Custom · Not configured" };
  return { tier: "local", connected: false, label: "Local · Disconnected" };
}
