// Reads of the token-usage log, all under the key family "token-usage": a record anywhere in
// the program and a clear invalidate the whole family, so a visible usage screen follows.
import { keepPreviousData, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { commands, unwrapCommandResult } from "../ipc";
import { TOKEN_USAGE_KEY } from "./logTokenUsage";

export { TOKEN_USAGE_KEY };

const AGGREGATE_STALE_MS = 30_000;
const LATEST_FOR_IMAGE_STALE_MS = 5 * 60_000;

/** Filters of the usage reads; absent ones are sent (and keyed) as null. */
export interface TokenUsageFilters {
  startDate?: string | null;
  endDate?: string | null;
  model?: string | null;
  feature?: string | null;
  limit?: number | null;
  providers?: readonly string[] | null;
}

const orNull = <T>(value: T | null | undefined): T | null => value ?? null;
const providerList = (providers: readonly string[] | null | undefined): string[] | null => (providers ? [...providers] : null);

export const tokenUsageKeys = {
  family: [TOKEN_USAGE_KEY] as const,
  summary: (f: TokenUsageFilters) =>
    [
      TOKEN_USAGE_KEY,
      "summary",
      orNull(f.startDate),
      orNull(f.endDate),
      orNull(f.model),
      orNull(f.feature),
      providerList(f.providers),
    ] as const,
  recent: (f: TokenUsageFilters) =>
    [
      TOKEN_USAGE_KEY,
      "recent",
      orNull(f.startDate),
      orNull(f.endDate),
      orNull(f.feature),
      orNull(f.limit),
      providerList(f.providers),
    ] as const,
  featureBreakdown: (f: TokenUsageFilters) =>
    [TOKEN_USAGE_KEY, "feature-breakdown", orNull(f.startDate), orNull(f.endDate), providerList(f.providers)] as const,
  byModel: (f: TokenUsageFilters) =>
    [TOKEN_USAGE_KEY, "by-model", orNull(f.startDate), orNull(f.endDate), orNull(f.feature), providerList(f.providers)] as const,
  latestForImage: (sourceImageId: string) => [TOKEN_USAGE_KEY, "latest-for-image", sourceImageId] as const,
};

// The screen's aggregates keep the previous filters' answer on screen while new ones load.
const aggregate = { staleTime: AGGREGATE_STALE_MS, placeholderData: keepPreviousData };

export function useTokenUsageSummary(filters: TokenUsageFilters) {
  const key = tokenUsageKeys.summary(filters);
  return useQuery({
    queryKey: key,
    queryFn: async () => unwrapCommandResult(await commands.getTokenUsageSummary(key[2], key[3], key[4], key[5], key[6])),
    ...aggregate,
  });
}

export function useRecentTokenUsage(filters: TokenUsageFilters) {
  const key = tokenUsageKeys.recent(filters);
  return useQuery({
    queryKey: key,
    queryFn: async () => unwrapCommandResult(await commands.listRecentTokenUsage(key[2], key[3], key[4], key[5], key[6])),
    ...aggregate,
  });
}

export function useTokenUsageFeatureBreakdown(filters: TokenUsageFilters) {
  const key = tokenUsageKeys.featureBreakdown(filters);
  return useQuery({
    queryKey: key,
    queryFn: async () => unwrapCommandResult(await commands.getTokenUsageFeatureBreakdown(key[2], key[3], key[4])),
    ...aggregate,
  });
}

export function useTokenUsageByModel(filters: TokenUsageFilters) {
  const key = tokenUsageKeys.byModel(filters);
  return useQuery({
    queryKey: key,
    queryFn: async () => unwrapCommandResult(await commands.getTokenUsageByModel(key[2], key[3], key[4], key[5])),
    ...aggregate,
  });
}

/** The image's last analysis on record; runs only when enabled. */
export function useLatestTokenUsageForImage(sourceImageId: string, enabled: boolean) {
  return useQuery({
    queryKey: tokenUsageKeys.latestForImage(sourceImageId),
    queryFn: async () => unwrapCommandResult(await commands.getLatestTokenUsageForImage(sourceImageId)),
    staleTime: LATEST_FOR_IMAGE_STALE_MS,
    enabled,
  });
}

/** Deletes every usage record of the device; answers how many went. */
export function useClearTokenUsageLogs() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationKey: [TOKEN_USAGE_KEY, "clear"],
    mutationFn: async () => unwrapCommandResult(await commands.clearTokenUsageLogs()),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: tokenUsageKeys.family }),
  });
}
