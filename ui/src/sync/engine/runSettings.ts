// What a run carries from one run to the next, in per-provider app settings, and the stored
// states read back only when every field has the right type.
import { commands } from "../../ipc/client";
import { commandData } from "../commandData";
import type { SeenManifest } from "../formats/metadataBundle";
import type { SyncErrorClass } from "../run/errorClasses";

const PREFIXES = {
  "push-cursor": "sync_push_cursor_",
  "pushed-bundle-version": "sync_last_pushed_bundle_version_",
  "pull-cursor": "sync_cursor_",
  "last-synced-at": "sync_last_synced_at_",
  perf: "sync_perf_",
  "run-state": "sync_run_state_",
  "pull-state": "sync_pull_state_",
  "manifest-seen": "sync_manifest_seen_",
  "manifest-seen-by": "sync_manifest_seen_by_",
  "manifest-seen-at": "sync_manifest_seen_at_",
  "manifest-id": "sync_manifest_id_",
  "names-bound": "sync_names_bound_",
  account: "sync_account_",
  "security-mode": "sync_security_mode_",
  "force-push-state": "sync_force_push_state_",
  "cancelled-at": "sync_cancelled_at_",
} as const;

export type SyncSettingName = keyof typeof PREFIXES;

/** Cleared by a force push: what the drive's old contents meant to this device. */
export const REMOTE_PROGRESS_SETTINGS: readonly SyncSettingName[] = [
  "push-cursor",
  "pushed-bundle-version",
  "pull-cursor",
  "last-synced-at",
  "run-state",
  "pull-state",
  "manifest-seen",
  "manifest-seen-by",
  "manifest-seen-at",
  "manifest-id",
];

export function syncSettingKey(name: SyncSettingName, provider: string): string {
  return `${PREFIXES[name]}${provider}`;
}

export interface SyncSettings {
  get(name: SyncSettingName): Promise<string | null>;
  set(name: SyncSettingName, value: string): Promise<void>;
  delete(name: SyncSettingName): Promise<void>;
}

export function syncSettings(provider: string): SyncSettings {
  return {
    get: (name) => commandData(commands.getAppSetting(syncSettingKey(name, provider))),
    set: async (name, value) => void (await commandData(commands.setAppSetting(syncSettingKey(name, provider), value))),
    delete: async (name) => void (await commandData(commands.deleteAppSetting(syncSettingKey(name, provider)))),
  };
}

export interface SyncRunState {
  status: "running" | "interrupted";
  startedAt: string;
  totalFiles: number;
  remainingFiles: number;
  errorClass: SyncErrorClass | null;
}

export interface SyncPullState {
  force: boolean;
  startedAt: string;
}

export interface ForcePushState {
  startedAt: string;
  stage: "clearing" | "uploading";
}

function parseObject(text: string | null): Record<string, unknown> | null {
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function parseRunState(text: string | null): SyncRunState | null {
  const value = parseObject(text);
  if (!value) return null;
  const { status, startedAt, totalFiles, remainingFiles, errorClass } = value;
  if ((status !== "running" && status !== "interrupted") || typeof startedAt !== "string") return null;
  if (!isNumber(totalFiles) || !isNumber(remainingFiles)) return null;
  return {
    status,
    startedAt,
    totalFiles,
    remainingFiles,
    errorClass: typeof errorClass === "string" ? (errorClass as SyncErrorClass) : null,
  };
}

export function parsePullState(text: string | null): SyncPullState | null {
  const value = parseObject(text);
  if (!value || typeof value.force !== "boolean" || typeof value.startedAt !== "string") return null;
  return { force: value.force, startedAt: value.startedAt };
}

export function parseForcePushState(text: string | null): ForcePushState | null {
  const value = parseObject(text);
  if (!value || typeof value.startedAt !== "string" || (value.stage !== "clearing" && value.stage !== "uploading")) return null;
  return { startedAt: value.startedAt, stage: value.stage };
}

/** A stored revision: a positive whole number no larger than a manifest can hold, else 0. */
export function parseSeenRevision(text: string | null): number {
  const value = Number(text);
  return text !== null && Number.isSafeInteger(value) && value > 0 ? value : 0;
}

/** The manifest this device took in last, as stored. */
export async function readSeenManifest(settings: SyncSettings): Promise<SeenManifest> {
  const revision = parseSeenRevision(await settings.get("manifest-seen"));
  const by = revision > 0 ? await settings.get("manifest-seen-by") : null;
  const at = revision > 0 ? await settings.get("manifest-seen-at") : null;
  return { revision, by: by || null, at: at || null };
}

/** The latest of `candidates`: the highest revision, and of equal ones the last given. */
export function latestSeen(candidates: readonly (SeenManifest | null | undefined)[]): SeenManifest {
  let latest: SeenManifest = { revision: 0, by: null };
  for (const seen of candidates) {
    if (seen && Number.isSafeInteger(seen.revision) && seen.revision > 0 && seen.revision >= latest.revision) latest = seen;
  }
  return latest;
}

export async function writeSeenManifest(settings: SyncSettings, seen: SeenManifest): Promise<void> {
  await settings.set("manifest-seen", String(seen.revision));
  if (seen.by) await settings.set("manifest-seen-by", seen.by);
  else await settings.delete("manifest-seen-by");
  if (seen.at) await settings.set("manifest-seen-at", seen.at);
  else await settings.delete("manifest-seen-at");
}
