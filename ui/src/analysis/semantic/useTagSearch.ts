// Tag search for a screen: letters on every keystroke, meaning once typing pauses.
import { useContext, useEffect, useMemo, useState } from "react";
import { TagTranslationsContext } from "../../translation/queries";
import { useDebouncedValue } from "../useDebouncedValue";
import { embedSearchQuery } from "./embeddingClient";
import { rankTagSearch, tagKeysOf, type TagSearchItem, type TagSearchResult } from "./rankTagSearch";
import { useSemanticSearch, type ModelStatus } from "./SemanticSearchProvider";

export interface TagSearchOptions {
  excludeTags?: readonly string[];
  maxResults?: number;
  maxSemanticResults?: number;
  semanticFloor?: number;
  debounceMs?: number;
  semantic?: boolean;
}

export interface TagSearch<Item extends TagSearchItem> {
  results: TagSearchResult<Item>[];
  modelStatus: ModelStatus;
  isSemanticWarmingUp: boolean;
}

const NO_TRANSLATIONS: ReadonlyMap<string, string> = new Map();

export function useTagSearch<Item extends TagSearchItem>(
  query: string,
  items: readonly Item[],
  options: TagSearchOptions = {},
): TagSearch<Item> {
  const { modelStatus, cache, cacheVersion, ensureModelLoading, reconcileTags } = useSemanticSearch();
  const semantic = options.semantic ?? true;
  // Searches also match the tags' translations, where the translation area is mounted.
  const translations = useContext(TagTranslationsContext)?.translations ?? NO_TRANSLATIONS;

  useEffect(() => {
    if (semantic) ensureModelLoading();
  }, [semantic, ensureModelLoading]);

  // Asked again once the model is ready: a request made while it loaded was dropped.
  useEffect(() => {
    if (semantic && modelStatus === "ready") void reconcileTags(items.map((item) => item.tag));
  }, [semantic, items, reconcileTags, modelStatus]);

  const debounced = useDebouncedValue(query, options.debounceMs ?? 200);
  const active = semantic && modelStatus === "ready" && debounced.trim() !== "";
  const [queryVector, setQueryVector] = useState<{ text: string; vector: Float32Array } | null>(null);
  useEffect(() => {
    if (!active) return;
    let current = true;
    embedSearchQuery(debounced).then(
      (vector) => {
        if (current) setQueryVector({ text: debounced, vector });
      },
      (error: unknown) => {
        if (current) console.error("Semantic query embedding failed:", error);
      },
    );
    return () => {
      current = false;
    };
  }, [active, debounced]);

  // Only the vector of the text searched now counts: an earlier text's, kept until the new one
  // arrives, would rank the new text by the old one's meaning.
  const currentVector = queryVector !== null && queryVector.text === debounced ? queryVector.vector : null;
  const scores = useMemo(
    () => (!active || currentVector === null ? undefined : cache.scoresOf(currentVector, tagKeysOf(items))),
    // cacheVersion stands for the cache's contents, which change in place.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the cache object itself stays the same
    [active, currentVector, items, cache, cacheVersion],
  );

  const { excludeTags, maxResults, maxSemanticResults, semanticFloor } = options;
  const results = useMemo(
    () =>
      rankTagSearch(query, items, {
        itemScores: scores,
        translations,
        excludeTags,
        maxResults,
        maxSemanticResults,
        semanticFloor,
      }),
    [query, items, scores, translations, excludeTags, maxResults, maxSemanticResults, semanticFloor],
  );
  return { results, modelStatus, isSemanticWarmingUp: semantic && query.trim() !== "" && modelStatus === "loading" };
}
