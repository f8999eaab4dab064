// What the rest of the page does about sync without starting a run by hand: stop a run, refresh
// the library after one that brought data, and keep the back end's close guard in step with
// whether any run is going. Small and crypto-free, so the root can mount it.
import type { QueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { commands } from "../../ipc/client";
import { notifyTranslationsChanged } from "../../translation/translationEvents";
import { commandData } from "../commandData";
import { SyncRunRegistry, type RunRegistry } from "../run/runRegistry";

export const AUTO_SYNC_SETTING = "sync_auto_enabled";
export const lastSyncedAtSetting = (provider: string) => `sync_last_synced_at_${provider}`;
export const cancelledAtSetting = (provider: string) => `sync_cancelled_at_${provider}`;

/** The key of a provider's run requests; the panel and the watchers read the latest one. */
export const syncRunKey = (provider: string) => ["sync", "run", provider] as const;

/** Auto-sync is on unless stored exactly "false". */
export const isAutoSyncOn = (stored: string | null | undefined): boolean => stored !== "false";

export async function readAutoSyncEnabled(): Promise<boolean> {
  return isAutoSyncOn(await commandData(commands.getAppSetting(AUTO_SYNC_SETTING)));
}

export async function writeAutoSyncEnabled(on: boolean): Promise<void> {
  await commandData(commands.setAppSetting(AUTO_SYNC_SETTING, on ? "true" : "false"));
}

export function readLastSyncedAt(provider: string): Promise<string | null> {
  return commandData(commands.getAppSetting(lastSyncedAtSetting(provider)));
}

export function readCancelledAt(provider: string): Promise<string | null> {
  return commandData(commands.getAppSetting(cancelledAtSetting(provider)));
}

/** Stops the provider's run, noting when; without a run nothing happens. */
export async function cancelSync(provider: string, registry: RunRegistry = SyncRunRegistry, now = () => new Date()): Promise<void> {
  if (!registry.isActive(provider)) return;
  registry.abort(provider);
  try {
    await commandData(commands.setAppSetting(cancelledAtSetting(provider), now().toISOString()));
  } catch {
    // The stop has happened; only auto-resume's memory of it is lost.
  }
}

/** The library's cached reads that a pull may have changed. */
export const LIBRARY_QUERY_FAMILIES = [
  "source-images",
  "persona-source-image-mappings",
  "personas",
  "prompt-chunks",
  "prompt-templates",
  "template-folders",
  "tag-translation-status",
] as const;

export function refreshLibraryAfterPull(queryClient: QueryClient): void {
  for (const family of LIBRARY_QUERY_FAMILIES) void queryClient.invalidateQueries({ queryKey: [family] });
  notifyTranslationsChanged();
}

/** Whether a finished run should refresh the library: it failed, or it brought rows or files. */
export function runBroughtData(result: { pulled: number; pulledFiles: number } | undefined, failed: boolean): boolean {
  return failed || (result !== undefined && (result.pulled > 0 || result.pulledFiles > 0));
}

/** Keeps SYNC_IN_PROGRESS equal to whether any run is active, from mount on. */
export function reportSyncInProgress(registry: RunRegistry = SyncRunRegistry): () => void {
  let last: boolean | null = null;
  const report = () => {
    const active = registry.isAnyActive();
    if (active === last) return;
    last = active;
    commands.setSyncInProgress(active).catch((error: unknown) => console.error("setSyncInProgress failed", error));
  };
  report();
  return registry.subscribe(report);
}

export function useReportSyncInProgress(registry: RunRegistry = SyncRunRegistry): void {
  useEffect(() => reportSyncInProgress(registry), [registry]);
}
