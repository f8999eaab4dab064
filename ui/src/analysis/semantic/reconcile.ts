// Embeds the tags that have no vector yet, a few at a time, and stores what it made. Two runs
// may overlap; the in-flight set keeps them from embedding one tag twice.
import type { NewTagEmbedding, TagEmbedding } from "../../ipc";
import { EMBEDDING_MODEL_ID, embeddingFits, encodeEmbedding, tagKeyOf, TagVectors } from "./vectors";

export const EMBED_BATCH_SIZE = 8;

export interface ReconcileDeps {
  /** The vectors known so far, by tag key. */
  cache: ReadonlyMap<string, Float32Array>;
  embed: (texts: string[]) => Promise<ArrayLike<number>[]>;
  save: (entries: NewTagEmbedding[]) => Promise<TagEmbedding[]>;
  /** Takes the stored rows of one batch into the cache. */
  remember: (vectors: ReadonlyMap<string, Float32Array>) => void;
  /** Resolves once the page has a moment to spare. */
  idle: () => Promise<void>;
  modelId?: string;
}

/**
 * Decodes the stored rows of this model into `into` (a new set by default), straight into its
 * matrix; a row whose key `into` already holds is left out when `keepExisting` is set. An
 * undecodable row is skipped with a warning.
 */
export function vectorsOfRows(
  rows: readonly TagEmbedding[],
  {
    modelId = EMBEDDING_MODEL_ID,
    into = new TagVectors(),
    keepExisting = false,
  }: { modelId?: string; into?: TagVectors; keepExisting?: boolean } = {},
): TagVectors {
  const first = rows.find((row) => row.modelId === modelId && Array.isArray(row.embedding) && embeddingFits(row.embedding, row.dim));
  if (first !== undefined) into.reserve(rows.length, first.dim);
  for (const row of rows) {
    if (row.modelId !== modelId || (keepExisting && into.has(row.tagKey))) continue;
    if (!Array.isArray(row.embedding) || !into.setBytes(row.tagKey, row.embedding, row.dim))
      console.warn(`Skipped the stored vector of "${row.tagKey}": dim ${String(row.dim)} does not fit its bytes`);
  }
  return into;
}

/** An idle callback with a 200 ms timeout, or a zero-delay timer where there is none. */
export function whenIdle(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestIdleCallback === "function") requestIdleCallback(() => resolve(), { timeout: 200 });
    else setTimeout(resolve, 0);
  });
}

export function createReconciler(deps: ReconcileDeps) {
  const inFlight = new Set<string>();
  const modelId = deps.modelId ?? EMBEDDING_MODEL_ID;

  async function runBatch(batch: { key: string; text: string }[]) {
    try {
      const vectors = await deps.embed(batch.map((entry) => entry.text));
      const entries: NewTagEmbedding[] = batch.map((entry, i) => ({
        tagKey: entry.key,
        tagText: entry.text,
        modelId,
        dim: vectors[i].length,
        embedding: encodeEmbedding(vectors[i]),
      }));
      deps.remember(vectorsOfRows(await deps.save(entries), { modelId }));
    } catch (error) {
      console.error("Failed to embed a batch of tags:", error);
    } finally {
      for (const entry of batch) inFlight.delete(entry.key);
    }
  }

  return {
    inFlight: inFlight as ReadonlySet<string>,
    async reconcile(tags: readonly string[]): Promise<void> {
      const met = new Set<string>();
      const work: { key: string; text: string }[] = [];
      for (const tag of tags) {
        const key = tagKeyOf(tag);
        if (key === "" || met.has(key)) continue;
        met.add(key);
        if (deps.cache.has(key) || inFlight.has(key)) continue;
        work.push({ key, text: tag });
      }
      if (work.length === 0) return;
      for (const entry of work) inFlight.add(entry.key);
      for (let start = 0; start < work.length; start += EMBED_BATCH_SIZE) {
        if (start > 0) await deps.idle();
        await runBatch(work.slice(start, start + EMBED_BATCH_SIZE));
      }
    },
  };
}
