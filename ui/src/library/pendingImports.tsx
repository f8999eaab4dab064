// What the library screens share about imports: the imports not finished yet, shown at once as
// pending cards, and the images imported in the last few seconds, which their cards highlight.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import type { PendingImport } from "./justifiedLayout";

export type { PendingImport } from "./justifiedLayout";

export interface PendingImportsValue {
  /** In the order they were added. */
  pendingImports: PendingImport[];
  /** Answers the new import's id, which the back end also knows it by. */
  addPendingImport: (pending: { path: string; personaId?: string | null }) => string;
  removePendingImport: (id: string) => void;
  /** Records the image an import made, before the galleries reload to show it. */
  settlePendingImport: (id: string, imageId: string) => void;
}

const PendingImportsContext = createContext<PendingImportsValue | null>(null);

export function PendingImportsProvider({ children }: { children?: ReactNode }) {
  const [pendingImports, setPendingImports] = useState<PendingImport[]>([]);
  const addPendingImport = useCallback(({ path, personaId }: { path: string; personaId?: string | null }) => {
    const id = crypto.randomUUID();
    setPendingImports((list) => [...list, personaId ? { id, path, personaId } : { id, path }]);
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

const RecentlyAddedContext = createContext<RecentlyAddedValue | null>(null);

export function RecentlyAddedProvider({ children }: { children?: ReactNode }) {
  const [recentlyAddedIds, setRecentlyAddedIds] = useState<ReadonlySet<string>>(() => new Set());
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  const markRecentlyAdded = useCallback((id: string) => {
    setRecentlyAddedIds((ids) => (ids.has(id) ? ids : new Set(ids).add(id)));
    // A second mark counts from the newer import.
    clearTimeout(timers.current.get(id));
    timers.current.set(
      id,
      setTimeout(() => {
        timers.current.delete(id);
        setRecentlyAddedIds((ids) => {
          if (!ids.has(id)) return ids;
          const next = new Set(ids);
          next.delete(id);
          return next;
        });
      }, RECENTLY_ADDED_MS),
    );
  }, []);

  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);

  const value = useMemo(() => ({ recentlyAddedIds, markRecentlyAdded }), [recentlyAddedIds, markRecentlyAdded]);
  return <RecentlyAddedContext.Provider value={value}>{children}</RecentlyAddedContext.Provider>;
}

export function useRecentlyAdded(): RecentlyAddedValue {
  const value = useContext(RecentlyAddedContext);
  if (value === null) throw new Error("useRecentlyAdded() must be used within a RecentlyAddedProvider");
  return value;
}
