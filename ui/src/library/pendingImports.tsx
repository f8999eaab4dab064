// What the library screens share about imports: the imports not finished yet, shown at once as
// pending cards, and the images imported in the last few seconds, which their cards highlight.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { flushSync } from "react-dom";
import type { PendingImport } from "./justifiedLayout";

export type { PendingImport } from "./justifiedLayout";

export interface PendingImportsValue {
  /** In the order they were added. */
  pendingImports: PendingImport[];
  /** Answers the new import's id, which the back end also knows it by. */
  addPendingImport: (pending: { path: string; personaId?: string | null; batchId?: string }) => string;
  removePendingImport: (id: string) => void;
  /** Records the image an import made, before the galleries reload to show it. */
  settlePendingImport: (id: string, imageId: string) => void;
}

const PendingImportsContext = createContext<PendingImportsValue | null>(null);

export function PendingImportsProvider({ children }: { children?: ReactNode }) {
  const [pendingImports, setPendingImports] = useState<PendingImport[]>([]);
  const addPendingImport = useCallback(({ path, personaId, batchId }: { path: string; personaId?: string | null; batchId?: string }) => {
    const id = crypto.randomUUID();
    const pending: PendingImport = personaId ? { id, path, personaId } : { id, path };
    if (batchId) pending.batchId = batchId;
    setPendingImports((list) => [...list, pending]);
    return id;
  }, []);
  const removePendingImport = useCallback((id: string) => {
    setPendingImports((list) => (list.some((pending) => pending.id === id) ? list.filter((pending) => pending.id !== id) : list));
  }, []);
  // Committed at once: the reload that follows may land in a render of its own, which has to
  // know the image already to take the pending card away with it.
  const settlePendingImport = useCallback((id: string, imageId: string) => {
    flushSync(() => setPendingImports((list) => list.map((pending) => (pending.id === id ? { ...pending, imageId } : pending))));
  }, []);
  const value = useMemo(
    () => ({ pendingImports, addPendingImport, removePendingImport, settlePendingImport }),
    [pendingImports, addPendingImport, removePendingImport, settlePendingImport],
  );
  return <PendingImportsContext.Provider value={value}>{children}</PendingImportsContext.Provider>;
}

export function usePendingImports(): PendingImportsValue {
  const value = useContext(PendingImportsContext);
  if (value === null) throw new Error("usePendingImports() must be used within a PendingImportsProvider");
  return value;
}

export const RECENTLY_ADDED_MS = 3000;

export interface RecentlyAddedValue {
  recentlyAddedIds: ReadonlySet<string>;
  markRecentlyAdded: (sourceImageId: string) => void;
}

// The highlighted ids live in a store, not in the provider's state: a card follows only whether
// its own image is highlighted, so an import renders the card it concerns, not every card.
interface RecentlyAddedStore {
  getIds: () => ReadonlySet<string>;
  subscribe: (listener: () => void) => () => void;
  markRecentlyAdded: (sourceImageId: string) => void;
}

const RecentlyAddedContext = createContext<RecentlyAddedStore | null>(null);

export function RecentlyAddedProvider({ children }: { children?: ReactNode }) {
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const [store] = useState<RecentlyAddedStore>(() => {
    let ids: ReadonlySet<string> = new Set();
    const listeners = new Set<() => void>();
    const set = (next: ReadonlySet<string>) => {
      ids = next;
      for (const listener of [...listeners]) listener();
    };
    return {
      getIds: () => ids,
      subscribe(listener) {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
      markRecentlyAdded(id) {
        if (!ids.has(id)) set(new Set(ids).add(id));
        // A second mark counts from the newer import.
        clearTimeout(timers.current.get(id));
        timers.current.set(
          id,
          setTimeout(() => {
            timers.current.delete(id);
            if (!ids.has(id)) return;
            const next = new Set(ids);
            next.delete(id);
            set(next);
          }, RECENTLY_ADDED_MS),
        );
      },
    };
  });

  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);

  return <RecentlyAddedContext.Provider value={store}>{children}</RecentlyAddedContext.Provider>;
}

function useRecentlyAddedStore(): RecentlyAddedStore {
  const store = useContext(RecentlyAddedContext);
  if (store === null) throw new Error("useRecentlyAdded() must be used within a RecentlyAddedProvider");
  return store;
}

export function useRecentlyAdded(): RecentlyAddedValue {
  const store = useRecentlyAddedStore();
  const recentlyAddedIds = useSyncExternalStore(store.subscribe, store.getIds);
  return { recentlyAddedIds, markRecentlyAdded: store.markRecentlyAdded };
}

/** The mark alone, for a caller that does not show the highlight and need not render with it. */
export function useMarkRecentlyAdded(): (sourceImageId: string) => void {
  return useRecentlyAddedStore().markRecentlyAdded;
}

/** Whether one image is highlighted; renders again only when that changes. */
export function useIsRecentlyAdded(sourceImageId: string): boolean {
  const store = useRecentlyAddedStore();
  return useSyncExternalStore(store.subscribe, () => store.getIds().has(sourceImageId));
}
