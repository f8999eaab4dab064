// The provider settings as screens read and write them, the key hooks, the title bar's status
// and the setup prompt's words.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { apiKeyPresence } from "../../ipc/apiKeys";
import { commands, unwrapCommandResult } from "../../ipc/client";
import { useT, type UiTexts } from "../../i18n";
import { interpolate } from "../../i18n";
import { APP_SETTINGS, modelSettingOf, useAppSetting, useSetAppSetting } from "../../shell";
import { useOllamaStatus, ollamaBaseUrlOf } from "../localServer/queries";
import { validateBaseUrl } from "./baseUrl";
import { peekAutoModelChain, refreshModelLists } from "./modelCatalog";
import {
  PROVIDER_LABELS,
  providerName,
  isCloudProvider,
  normalizeThinkingLevel,
  thinkingSettingOf,
  visionProviderOf,
  type CloudProviderId,
} from "./providerKinds";
import { normalizeRateTier } from "./scheduler";
import type { VisionSetupProblem } from "./visionSetup";

export const apiKeyStateKey = (provider: string) => ["settings", "api-key", provider] as const;
export const autoChainKey = (provider: CloudProviderId) => ["models", "auto-chain", provider] as const;

export const useVisionProvider = () => useAppSetting(APP_SETTINGS.visionProvider, { select: visionProviderOf });
export const useSetVisionProvider = () => useSetAppSetting(APP_SETTINGS.visionProvider);

export const useCloudModelSetting = (provider: CloudProviderId) => useAppSetting(modelSettingOf(provider));
export const useSetCloudModelSetting = (provider: CloudProviderId) => useSetAppSetting(modelSettingOf(provider));

export const useThinkingLevel = (provider: CloudProviderId) =>
  useAppSetting(thinkingSettingOf(provider), { select: normalizeThinkingLevel });
export const useSetThinkingLevel = (provider: CloudProviderId) => useSetAppSetting(thinkingSettingOf(provider));

export const useGeminiRateTier = () => useAppSetting(APP_SETTINGS.geminiRateTier, { select: normalizeRateTier });
export const useSetGeminiRateTier = () => useSetAppSetting(APP_SETTINGS.geminiRateTier);

export function useHasApiKey(provider: string, options: { enabled?: boolean } = {}) {
  return useQuery({
    queryKey: apiKeyStateKey(provider),
    // A desktop without a keyring holds no key.
    queryFn: async () => (await apiKeyPresence(provider)) === "stored",
    enabled: options.enabled,
  });
}

/** Saves a key (trimmed by the caller); a cloud provider's catalogue is then fetched again. */
export function useSaveApiKey(provider: string) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationKey: ["settings", "api-key", provider, "save"],
    mutationFn: async (apiKey: string) => unwrapCommandResult(await commands.setApiKey(provider, apiKey)),
    onSuccess: async () => {
      await queryClient.invalidateQueries({ queryKey: apiKeyStateKey(provider) });
      if (isCloudProvider(provider)) refreshModelLists({ provider, force: true });
    },
  });
}

export function useDeleteApiKey(provider: string) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationKey: ["settings", "api-key", provider, "delete"],
    mutationFn: async () => unwrapCommandResult(await commands.deleteApiKey(provider)),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: apiKeyStateKey(provider) }),
  });
}

export const useAutoModelChain = (provider: CloudProviderId) =>
  useQuery({ queryKey: autoChainKey(provider), queryFn: () => peekAutoModelChain(provider) });

export interface ProviderConnectionStatus {
  tier: "cloud" | "local" | "custom";
  connected: boolean;
  label: string;
}

export function useProviderConnectionStatus(): ProviderConnectionStatus {
  const provider = useVisionProvider().data ?? "gemini";
  const cloud = isCloudProvider(provider);
  const isOllama = provider === "ollama";
  const isCustom = provider === "custom";
  const model = useAppSetting(modelSettingOf(cloud ? provider : isOllama ? "ollama" : "custom")).data;
  const hasKey = useHasApiKey(provider, { enabled: cloud }).data;
  const customBase = useAppSetting(APP_SETTINGS.customBaseUrl, { enabled: isCustom }).data;
  const storedOllamaBase = useAppSetting(APP_SETTINGS.ollamaBaseUrl, { enabled: isOllama });
  const ollamaBase = ollamaBaseUrlOf(storedOllamaBase.data);
  // The default address is asked only once the stored one is known to be unset.
  const ollamaRunning = useOllamaStatus(ollamaBase, { enabled: isOllama && storedOllamaBase.isSuccess }).data?.running === true;
  const texts = useT().frame.status;

  if (isOllama) {
    return ollamaRunning
      ? { tier: "local", connected: true, label: interpolate(texts.localConnected, { model: model ? model : texts.noModelSet }) }
      : { tier: "local", connected: false, label: texts.localDisconnected };
  }
  if (isCustom) {
    const check = validateBaseUrl(customBase ?? "");
    const name = model?.trim();
    if (check.ok && name)
      return { tier: "custom", connected: true, label: interpolate(texts.customConnected, { host: new URL(check.url).host, model: name }) };
    return { tier: "custom", connected: false, label: texts.customNotConfigured };
  }
  const cloudProvider: CloudProviderId = cloud ? provider : "gemini";
  if (hasKey !== true) return { tier: "cloud", connected: false, label: texts.cloudMissingKey };
  return {
    tier: "cloud",
    connected: true,
    label: interpolate(texts.cloudConnected, { provider: PROVIDER_LABELS[cloudProvider], model: model ? model : texts.autoModel }),
  };
}

export interface VisionSetupMessage {
  title: string;
  message: string;
}

export function visionSetupMessage(t: UiTexts, problem: VisionSetupProblem | null): VisionSetupMessage | null {
  if (!problem) return null;
  const texts = t.visionSetup;
  const title = problem.kind === "missingKey" || problem.kind === "noKeyring" ? texts.titleApiKey : texts.titleSetup;
  switch (problem.kind) {
    case "missingKey":
    case "noKeyring":
      return { title, message: interpolate(texts[problem.kind], { provider: providerName(problem.provider, t) }) };
    case "customBadUrl":
      return { title, message: interpolate(texts.customBadUrl, { problem: t.aiProviders.custom.problems[problem.problem] }) };
    default:
      return { title, message: texts[problem.kind] };
  }
}

export function useVisionSetupMessage(problem: VisionSetupProblem | null): VisionSetupMessage | null {
  return visionSetupMessage(useT(), problem);
}

export { checkVisionProviderReady, type VisionSetupProblem } from "./visionSetup";
