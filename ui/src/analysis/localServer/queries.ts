// The local server's data hooks: its status, its installed models and the two settings.
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { commands, unwrapCommandResult } from "../../ipc/client";
import { APP_SETTINGS, useAppSetting, useSetAppSetting } from "../../shell";
import { catalogMatchOptions, matchInstalledModel, type MatchKind } from "./modelNames";
import { OLLAMA_DEFAULT_BASE_URL, fetchOllamaStatus, listOllamaModels, type OllamaStatus } from "./ollamaClient";

export const OLLAMA_STATUS_FRESH_MS = 10_000;
export const OLLAMA_STATUS_REFETCH_MS = 30_000;
export const OLLAMA_MODELS_FRESH_MS = 30_000;

export const ollamaStatusKey = (baseUrl: string) => ["ollama", "status", baseUrl] as const;
export const ollamaModelsKey = (baseUrl: string) => ["ollama", "local-models", baseUrl] as const;

export const ollamaStatusQuery = (baseUrl: string) => ({
  queryKey: ollamaStatusKey(baseUrl),
  queryFn: () => fetchOllamaStatus(baseUrl),
  staleTime: OLLAMA_STATUS_FRESH_MS,
  refetchInterval: OLLAMA_STATUS_REFETCH_MS,
  refetchIntervalInBackground: false,
});

export const ollamaModelsQuery = (baseUrl: string) => ({
  queryKey: ollamaModelsKey(baseUrl),
  queryFn: () => listOllamaModels(baseUrl),
  staleTime: OLLAMA_MODELS_FRESH_MS,
  retry: false,
});

/** The saved base URL, or the default when none is saved. */
export const ollamaBaseUrlOf = (saved: string | null | undefined) => (saved ? saved : OLLAMA_DEFAULT_BASE_URL);

export function useOllamaBaseUrl(): string {
  return ollamaBaseUrlOf(useAppSetting(APP_SETTINGS.ollamaBaseUrl).data);
}

export const useSetOllamaBaseUrl = () => useSetAppSetting(APP_SETTINGS.ollamaBaseUrl);
export const useOllamaModelSetting = () => useAppSetting(APP_SETTINGS.ollamaModel);
export const useSetOllamaModel = () => useSetAppSetting(APP_SETTINGS.ollamaModel);

export function useOllamaStatus(baseUrl: string, options: { enabled?: boolean } = {}) {
  return useQuery({ ...ollamaStatusQuery(baseUrl), enabled: options.enabled });
}

export function useOllamaInstalledModels(baseUrl: string, enabled: boolean) {
  const queryClient = useQueryClient();
  const running = queryClient.getQueryData<OllamaStatus>(ollamaStatusKey(baseUrl))?.running === true;
  useEffect(() => {
    if (enabled && running) void queryClient.prefetchQuery(ollamaModelsQuery(baseUrl));
  }, [baseUrl, enabled, queryClient, running]);
  return useQuery({ ...ollamaModelsQuery(baseUrl), enabled });
}

export function useOllamaModelRefresh(baseUrl: string) {
  const queryClient = useQueryClient();
  return {
    ifStale: () => queryClient.prefetchQuery(ollamaModelsQuery(baseUrl)),
    now: () => refreshOllamaNow(queryClient, baseUrl),
  };
}

async function refreshOllamaNow(queryClient: QueryClient, baseUrl: string): Promise<void> {
  await Promise.all([
    queryClient
      .refetchQueries({ queryKey: ollamaStatusKey(baseUrl) })
      .then(() => queryClient.fetchQuery({ ...ollamaStatusQuery(baseUrl), staleTime: 0 })),
    queryClient.fetchQuery({ ...ollamaModelsQuery(baseUrl), staleTime: 0 }).catch(() => undefined),
  ]);
}

export function useEffectiveOllamaModel(baseUrl: string, enabled: boolean): { configured?: string; effective?: string; match: MatchKind } {
  const configured = useOllamaModelSetting().data ?? undefined;
  const installed = useOllamaInstalledModels(baseUrl, enabled && configured !== undefined).data;
  if (!configured) return { match: "none" };
  if (!installed) return { configured, effective: configured, match: "none" };
  const { name, match } = matchInstalledModel(configured, installed, catalogMatchOptions(configured));
  return { configured, effective: name, match };
}

/** This machine's OS, memory, GPU and free disk; they do not change while the app runs. */
export function useSystemSpecs() {
  return useQuery({
    queryKey: ["system-specs"],
    queryFn: async () => unwrapCommandResult(await commands.getSystemSpecs()),
    staleTime: Number.POSITIVE_INFINITY,
  });
}

/** Free space of the disk holding the app data, in gigabytes. */
export function useAvailableDiskGb() {
  return useQuery({ queryKey: ["available-disk-gb"], queryFn: async () => unwrapCommandResult(await commands.getAvailableDiskGb()) });
}
