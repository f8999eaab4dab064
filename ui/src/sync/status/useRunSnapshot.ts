// A provider's live run snapshot for components. Transfers report many times a second; readers
// hear of changes at most every 100 ms, and always of the last one.
import { useCallback, useSyncExternalStore } from "react";
import { throttled } from "../../shell";
import type { RunRegistry, SyncRunSnapshot } from "../run/runRegistry";
import type { SyncUploadView } from "./engineSurface";

export const SNAPSHOT_NOTIFY_INTERVAL_MS = 100;

export type SyncPullView = { doneItems: number; totalItems: number };
export type SyncSnapshotView = SyncRunSnapshot<SyncUploadView, SyncPullView>;

export function throttledSubscribe(subscribe: (listener: () => void) => () => void, interval = SNAPSHOT_NOTIFY_INTERVAL_MS) {
  return (listener: () => void) => {
    const notice = throttled(listener, interval);
    const stop = subscribe(notice);
    return () => {
      notice.cancel();
      stop();
    };
  };
}

export function useRunSnapshot(registry: RunRegistry, provider: string): SyncSnapshotView {
  const subscribe = useCallback((listener: () => void) => throttledSubscribe((inner) => registry.subscribe(inner))(listener), [registry]);
  return useSyncExternalStore(subscribe, () => registry.getSnapshot(provider) as SyncSnapshotView);
}
