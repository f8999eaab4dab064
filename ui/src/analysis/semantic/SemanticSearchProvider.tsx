// Semantic search's state for the whole page: the model's status, the vectors known so far (read
// from the store on first use, added to as tags are embedded) and the reconciler that embeds new tags.
import { useQueryClient } from "@tanstack/react-query";
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import { commands, unwrapCommandResult, type NewTagEmbedding, type TagEmbedding } from "../../ipc";
import { embedTagPassages, loadEmbeddingModel } from "./embeddingClient";
import { createReconciler, vectorsOfRows, whenIdle } from "./reconcile";
import { TagVectors } from "./vectors";

export type ModelStatus = "idle" | "loading" | "ready" | "error";

export const TAG_EMBEDDINGS_KEY = ["tag-embeddings", "all"] as const;

export interface SemanticSearchValue {
  modelStatus: ModelStatus;
  /** The vectors by tag key; entries are only added or replaced, by the provider alone. */
  cache: TagVectors;
  /** Changes whenever the cache does, for memos that read it. */
  cacheVersion: number;
  ensureModelLoading: () => void;
  reconcileTags: (tags: readonly string[]) => Promise<void>;
}

const SemanticSearchContext = createContext<SemanticSearchValue | null>(null);

export function SemanticSearchProvider({ children }: { children?: ReactNode }) {
  const queryClient = useQueryClient();
  const [modelStatus, setModelStatus] = useState<ModelStatus>("idle");
  const statusRef = useRef<ModelStatus>("idle");
  const cache = useRef(new TagVectors()).current;
  const [cacheVersion, setCacheVersion] = useState(0);

  const reconciler = useMemo(
    () =>
      createReconciler({
        cache,
        embed: embedTagPassages,
        save: async (entries: NewTagEmbedding[]) => {
          const rows = unwrapCommandResult(await commands.saveTagEmbeddings(entries));
          // Marked stale, not read again: the rows just saved are already in the cache, and
          // reading the whole list back after every batch would cost more than the embedding.
          void queryClient.invalidateQueries({ queryKey: TAG_EMBEDDINGS_KEY, refetchType: "none" });
          return rows;
        },
        remember: (vectors) => {
          for (const [key, vector] of vectors) cache.set(key, vector);
          setCacheVersion((v) => v + 1);
        },
        idle: whenIdle,
      }),
    [cache, queryClient],
  );

  // The stored vectors are read with the model, on first use rather than at start: at library
  // scale the list is tens of megabytes. The model counts as ready once both are in, so the
  // first reconciliation never embeds again what the store already holds.
  const ensureModelLoading = useCallback(() => {
    if (statusRef.current !== "idle") return;
    const set = (status: ModelStatus) => {
      statusRef.current = status;
      setModelStatus(status);
    };
    set("loading");
    const stored = queryClient
      .fetchQuery<TagEmbedding[]>({
        queryKey: TAG_EMBEDDINGS_KEY,
        queryFn: async () => unwrapCommandResult(await commands.listAllTagEmbeddings()),
        staleTime: Infinity,
      })
      .then(
        (rows) => {
          vectorsOfRows(rows, { into: cache, keepExisting: true });
          setCacheVersion((v) => v + 1);
        },
        (error: unknown) => console.warn("Stored tag vectors could not be read; tags are embedded again:", error),
      );
    Promise.all([loadEmbeddingModel(), stored]).then(
      () => set("ready"),
      (error: unknown) => {
        console.error("Semantic search model failed to load:", error);
        set("error");
      },
    );
  }, [queryClient, cache]);

  const reconcileTags = useCallback(
    (tags: readonly string[]) => (statusRef.current === "ready" ? reconciler.reconcile(tags) : Promise.resolve()),
    [reconciler],
  );

  const value = useMemo(
    () => ({ modelStatus, cache, cacheVersion, ensureModelLoading, reconcileTags }),
    [modelStatus, cache, cacheVersion, ensureModelLoading, reconcileTags],
  );
  return <SemanticSearchContext.Provider value={value}>{children}</SemanticSearchContext.Provider>;
}

export function useSemanticSearch(): SemanticSearchValue {
  const value = useContext(SemanticSearchContext);
  if (value === null) throw new Error("useSemanticSearch() must be used within a SemanticSearchProvider");
  return value;
}
