// The translation settings as the two pages read them, and the writes the page makes.
import { useQuery } from "@tanstack/react-query";
import { commands, unwrapCommandResult } from "../../ipc";
import { APP_SETTINGS, useAppSetting, useSetAppSetting } from "../../shell";
import { resolveTargetLanguage } from "../languages";

const trimmedOrNull = (value: string | null | undefined) => value?.trim() || null;

export interface TranslationSettings {
  /** False until every setting below has been read once. */
  loaded: boolean;
  language: string;
  showInline: boolean;
  includeInCloud: boolean;
  enabledStored: boolean;
  engine: "ollama" | "custom";
  ollamaModel: string | null;
  customModel: string | null;
  customBaseUrl: string | null;
  useVisionServer: boolean;
  visionBaseUrl: string | null;
  /** The model of the chosen engine. */
  effectiveModel: string | null;
  /** On, with a model to run. */
  backgroundOn: boolean;
}

export function useTranslationSettings(): TranslationSettings {
  const language = useAppSetting(APP_SETTINGS.appLanguage);
  const showInline = useAppSetting(APP_SETTINGS.showTagInlineTranslation);
  const includeInCloud = useAppSetting(APP_SETTINGS.includeTranslationsInCloudDecompose);
  const enabled = useAppSetting(APP_SETTINGS.enableLocalTranslation);
  const engine = useAppSetting(APP_SETTINGS.translationProvider);
  const ollamaModel = useAppSetting(APP_SETTINGS.ollamaTranslationModel);
  const customModel = useAppSetting(APP_SETTINGS.translationCustomModel);
  const customBaseUrl = useAppSetting(APP_SETTINGS.translationCustomBaseUrl);
  const useVision = useAppSetting(APP_SETTINGS.translationCustomUseVisionServer);
  const visionBaseUrl = useAppSetting(APP_SETTINGS.customBaseUrl);
  const all = [language, showInline, includeInCloud, enabled, engine, ollamaModel, customModel, customBaseUrl, useVision, visionBaseUrl];
  const kind = engine.data === "custom" ? "custom" : "ollama";
  const effectiveModel = kind === "custom" ? trimmedOrNull(customModel.data) : trimmedOrNull(ollamaModel.data);
  return {
    loaded: all.every((query) => query.isSuccess),
    language: resolveTargetLanguage(language.data),
    showInline: showInline.data !== "false",
    includeInCloud: includeInCloud.data !== "false",
    enabledStored: enabled.data === "true",
    engine: kind,
    ollamaModel: trimmedOrNull(ollamaModel.data),
    customModel: trimmedOrNull(customModel.data),
    customBaseUrl: trimmedOrNull(customBaseUrl.data),
    useVisionServer: useVision.data === "true",
    visionBaseUrl: trimmedOrNull(visionBaseUrl.data),
    effectiveModel,
    backgroundOn: enabled.data === "true" && effectiveModel !== null,
  };
}

/** One writer per setting the pages change; each rereads its setting after the write. */
export function useTranslationSettingWriters() {
  return {
    language: useSetAppSetting(APP_SETTINGS.appLanguage, { rereadAfterFailure: true }),
    showInline: useSetAppSetting<boolean>(APP_SETTINGS.showTagInlineTranslation, { rereadAfterFailure: true }),
    includeInCloud: useSetAppSetting<boolean>(APP_SETTINGS.includeTranslationsInCloudDecompose, { rereadAfterFailure: true }),
    enabled: useSetAppSetting<boolean>(APP_SETTINGS.enableLocalTranslation, { rereadAfterFailure: true }),
    engine: useSetAppSetting(APP_SETTINGS.translationProvider, { rereadAfterFailure: true }),
    ollamaModel: useSetAppSetting(APP_SETTINGS.ollamaTranslationModel, { rereadAfterFailure: true }),
    customModel: useSetAppSetting(APP_SETTINGS.translationCustomModel, { rereadAfterFailure: true }),
    customBaseUrl: useSetAppSetting(APP_SETTINGS.translationCustomBaseUrl, { rereadAfterFailure: true }),
    useVisionServer: useSetAppSetting<boolean>(APP_SETTINGS.translationCustomUseVisionServer, { rereadAfterFailure: true }),
  };
}

export type TranslationSettingWriters = ReturnType<typeof useTranslationSettingWriters>;

/** The free space of the data disk, in GB. */
export function useAvailableDiskGb() {
  return useQuery({
    queryKey: ["system", "available-disk-gb"],
    queryFn: async () => unwrapCommandResult(await commands.getAvailableDiskGb()),
    staleTime: 30_000,
  });
}
