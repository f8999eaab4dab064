// What the analysis needs before it calls a model: the readiness check, the cloud call's key and
// models, and the scheduler profile of a provider.
import { apiKeyPresence, readApiKey } from "../../ipc/apiKeys";
import { APP_SETTINGS, modelSettingOf, readAppSetting } from "../../shell";
import { isVisionModelName } from "../localServer/modelNames";
import { validateBaseUrl, type BaseUrlProblem } from "./baseUrl";
import { modelIdsForSetting } from "./modelCatalog";
import { isCloudProvider, normalizeThinkingLevel, thinkingSettingOf, type CloudProviderId, type ThinkingLevel } from "./providerKinds";
import { normalizeRateTier, schedulerProfileFor, type SchedulerProfile } from "./scheduler";

export type VisionSetupProblem =
  | { kind: "missingKey"; provider: CloudProviderId }
  | { kind: "noKeyring"; provider: CloudProviderId }
  | { kind: "customNoUrl" }
  | { kind: "customBadUrl"; problem: BaseUrlProblem }
  | { kind: "customNoModel" }
  | { kind: "ollamaNoModel" }
  | { kind: "ollamaTextModel" };

export interface CloudCallSettings {
  apiKey: string;
  modelIds: string[];
  thinking: ThinkingLevel;
}

export async function checkVisionProviderReady(provider: string): Promise<VisionSetupProblem | null> {
  if (provider === "ollama") {
    const model = (await readAppSetting(APP_SETTINGS.ollamaModel))?.trim();
    if (!model) return { kind: "ollamaNoModel" };
    return isVisionModelName(model) ? null : { kind: "ollamaTextModel" };
  }
  if (provider === "custom") {
    const base = (await readAppSetting(APP_SETTINGS.customBaseUrl))?.trim();
    if (!base) return { kind: "customNoUrl" };
    const check = validateBaseUrl(base);
    if (!check.ok) return { kind: "customBadUrl", problem: check.problem };
    if (!(await readAppSetting(APP_SETTINGS.customModel))?.trim()) return { kind: "customNoModel" };
    return null;
  }
  const cloud = isCloudProvider(provider) ? provider : "gemini";
  const presence = await apiKeyPresence(cloud);
  if (presence === "stored") return null;
  return { kind: presence === "noKeyring" ? "noKeyring" : "missingKey", provider: cloud };
}

export async function resolveCloudCallSettings(provider: CloudProviderId): Promise<CloudCallSettings> {
  const apiKey = await readApiKey(provider);
  if (!apiKey) throw new Error(`No API key saved for "${provider}". Add one in Settings first.`);
  const [model, thinking] = await Promise.all([readAppSetting(modelSettingOf(provider)), readAppSetting(thinkingSettingOf(provider))]);
  return { apiKey, modelIds: await modelIdsForSetting(provider, model), thinking: normalizeThinkingLevel(thinking) };
}

export async function loadSchedulerProfile(provider: string): Promise<SchedulerProfile> {
  const tier = provider === "gemini" ? normalizeRateTier(await readAppSetting(APP_SETTINGS.geminiRateTier)) : "free";
  return schedulerProfileFor(provider, tier);
}
