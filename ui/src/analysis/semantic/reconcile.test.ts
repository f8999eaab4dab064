// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import type { NewTagEmbedding, TagEmbedding } from "../../ipc";
import { createReconciler, vectorsOfRows } from "./reconcile";
import { EMBEDDING_MODEL_ID, encodeEmbedding } from "./vectors";

const stored = (entry: NewTagEmbedding): TagEmbedding => ({ ...entry, createdAt: "2026-01-01 00:00:00" });

function setup(cached: Record<string, number[]> = {}) {
  const cache = new Map<string, Float32Array>(Object.entries(cached).map(([key, v]) => [key, Float32Array.from(v)]));
  const embedded: string[][] = [];
  const saved: NewTagEmbedding[][] = [];
  let release: () => void = () => {};
  const deps = {
    cache,
    embed: vi.fn(async (texts: string[]) => {
      embedded.push(texts);
      return texts.map(() => [1, 0]);
    }),
    save: vi.fn(async (entries: NewTagEmbedding[]) => {
      saved.push(entries);
      return entries.map(stored);
    }),
    remember: (vectors: ReadonlyMap<string, Float32Array>) => vectors.forEach((v, k) => cache.set(k, v)),
    idle: () => Promise.resolve(),
    hold: () => new Promise<void>((resolve) => (release = resolve)),
  };
  return { deps, cache, embedded, saved, release: () => release() };
}

describe("createReconciler", () => {
  it("embeds a tag repeated in one call, or already in flight, once", async () => {
    const { deps, embedded, release } = setup();
    const gate = deps.hold();
    deps.embed.mockImplementationOnce(async (texts: string[]) => {
      embedded.push(texts);
      await gate;
      return texts.map(() => [1, 0]);
    });
    const reconciler = createReconciler(deps);
    const first = reconciler.reconcile(["Red Dress", "red dress ", "blue"]);
    await reconciler.reconcile(["red dress", "blue", "green"]);
    release();
    await first;
    expect(embedded).toEqual([["Red Dress", "blue"], ["green"]]);
    expect(reconciler.inFlight.size).toBe(0);
  });

  it("logs a failing batch and goes on with the next, leaving the failed tags for a later run", async () => {
    const { deps, cache } = setup();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    deps.save.mockRejectedValueOnce(new Error("disk full"));
    const tags = Array.from({ length: 12 }, (_, i) => `tag ${i}`);
    const reconciler = createReconciler(deps);
    await reconciler.reconcile(tags);
    expect(error).toHaveBeenCalledWith("Failed to embed a batch of tags:", expect.any(Error));
    expect(deps.save.mock.calls.map(([batch]) => batch.length)).toEqual([8, 4]);
    expect([...cache.keys()]).toEqual(tags.slice(8));
    await reconciler.reconcile(tags);
    expect(cache.size).toBe(12);
  });

  it("stores each vector with its key, text, model and bytes, and embeds again a tag stored by another model", async () => {
    const { deps, cache, saved } = setup({ blue: [0, 1] });
    const otherModel = { tagKey: "scarlet", tagText: "scarlet", modelId: "someone/else", dim: 1, embedding: encodeEmbedding([1]) };
    vectorsOfRows([stored(otherModel)]).forEach((v, k) => cache.set(k, v));
    await createReconciler(deps).reconcile([" Scarlet ", "blue"]);
    expect(saved).toEqual([
      [{ tagKey: "scarlet", tagText: " Scarlet ", modelId: EMBEDDING_MODEL_ID, dim: 2, embedding: encodeEmbedding([1, 0]) }],
    ]);
  });
});

describe("vectorsOfRows", () => {
  it("takes this model's decodable rows and skips the rest with a warning", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const row = (tagKey: string, dim: number, embedding: number[], modelId = EMBEDDING_MODEL_ID) =>
      stored({ tagKey, tagText: tagKey, modelId, dim, embedding });
    const vectors = vectorsOfRows([
      row("red", 1, encodeEmbedding([1])),
      row("other model", 1, encodeEmbedding([1]), "someone/else"),
      row("short", 2, encodeEmbedding([1])),
      row("zero dim", 0, []),
      row("fraction", 0.5, encodeEmbedding([1])),
    ]);
    expect([...vectors.keys()]).toEqual(["red"]);
    expect(warn).toHaveBeenCalledTimes(3);
  });
});
