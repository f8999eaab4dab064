// A provider's live run snapshot for components. Transfers report many times a second; readers
// hear of changes at most every 100 ms, and always of the last one.
import { useCallback, useSyncExternalStore } from "react";
import type { RunRegistry, SyncRunSnapshot } from "../run/runRegistry";
import type { SyncUploadView } from "./engineSurface";

export const SNAPSHOT_NOTIFY_INTERVAL_MS = 100;

export type SyncPullView = { doneItems: number; totalItems: number };
export type SyncSnapshotView = SyncRunSnapshot<SyncUploadView, SyncPullView>;

export function throttledSubscribe(subscribe: (listener: () => void) => () => void, interval = SNAPSHOT_NOTIFY_INTERVAL_MS) {
  return (listener: () => void) => {
    let last = -Infinity;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const fire = () => {
      timer = null;
      last = Date.now();
      listener();
    };
    const stop = subscribe(() => {
      if (timer !== null) return;
      const wait = last + interval - Date.now();
      if (wait <= 0) fire();
      else timer = setTimeout(fire, wait);
    });
    return () => {
      if (timer !== null) clearTimeout(timer);
      stop();
    };
  };
}

export function useRunSnapshot(registry: RunRegistry, provider: string): SyncSnapshotView {
  const subscribe = useCallback((listener: () => void) => throttledSubscribe((inner) => registry.subscribe(inner))(listener), [registry]);
  return useSyncExternalStore(subscribe, () => registry.getSnapshot(provider) as SyncSnapshotView);
}
