// Sync's code loads with its first use: crypto, formats and the drive client stay out of the
// first screen's script.
export type SyncModules = typeof import("./index");

let loading: Promise<SyncModules> | null = null;

export function loadSync(): Promise<SyncModules> {
  loading ??= import("./index").catch((error: unknown) => {
    // A failed load (say, a stale page after an update) may be tried again.
    loading = null;
    throw error;
  });
  return loading;
}
