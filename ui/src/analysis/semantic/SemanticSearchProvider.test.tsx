import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import type { NewTagEmbedding, TagEmbedding } from "../../ipc";
import { devserverFetch } from "../../ipc/testing/pageBridges";
import { createHttpTransport, setTransport } from "../../ipc/transport";
import { TagTranslationsContext, type TagTranslations } from "../../translation/queries";
import { SemanticSearchProvider, useSemanticSearch } from "./SemanticSearchProvider";
import { useTagSearch } from "./useTagSearch";
import { EMBEDDING_MODEL_ID, encodeEmbedding } from "./vectors";

const model = vi.hoisted(() => ({
  release: () => {},
  fail: false,
  /** Texts whose query embedding never arrives, and every text asked, in order. */
  held: new Set<string>(),
  asked: [] as string[],
}));
vi.mock("./embeddingClient", () => ({
  loadEmbeddingModel: () =>
    new Promise<void>((resolve, reject) => {
      model.release = () => (model.fail ? reject(new Error("no model")) : resolve());
    }),
  embedTagPassages: async (tags: string[]) => tags.map((tag) => Float32Array.from(tag.startsWith("scarlet") ? [1, 0] : [0, 1])),
  embedSearchQuery: (text: string) => {
    model.asked.push(text);
    return model.held.has(text) ? new Promise<Float32Array>(() => {}) : Promise.resolve(Float32Array.from([1, 0]));
  },
}));

function backEnd(rows: TagEmbedding[]) {
  const server = devserverFetch((command, args) => {
    if (command === "list_all_tag_embeddings") return rows;
    if (command === "save_tag_embeddings")
      return (args.entries as NewTagEmbedding[]).map((e) => ({ ...e, createdAt: "2026-01-01 00:00:00" }));
    throw new Error(`unexpected ${command}`);
  });
  setTransport(createHttpTransport({ fetch: server.fetch }));
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>
      <SemanticSearchProvider>{children}</SemanticSearchProvider>
    </QueryClientProvider>
  );
  const count = (name: string) => server.calls.filter(([command]) => command === name).length;
  return { wrapper, count };
}

const items = [
  { tag: "scarlet red", count: 1 },
  { tag: "blue hair", count: 1 },
  { tag: "bored", count: 2 },
];

describe("SemanticSearchProvider with useTagSearch", () => {
  it("embeds the items once the model is ready, ranks by meaning, and never reads the whole list again", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const bad = { tagKey: "bored", tagText: "bored", modelId: EMBEDDING_MODEL_ID, dim: 3, embedding: encodeEmbedding([1]), createdAt: "" };
    const { wrapper, count } = backEnd([bad]);
    const { result } = renderHook(() => useTagSearch("crimson", items, { debounceMs: 0 }), { wrapper });
    expect(result.current.isSemanticWarmingUp).toBe(true);
    await waitFor(() => expect(count("list_all_tag_embeddings")).toBe(1));
    await act(async () => model.release());
    await waitFor(() => expect(result.current.results.map((r) => [r.tag, r.matchKind])).toEqual([["scarlet red", "semantic"]]));
    expect(count("save_tag_embeddings")).toBe(1);
    expect(count("list_all_tag_embeddings")).toBe(1);
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it("scores by meaning only with the vector of the text now searched, never an earlier one's", async () => {
    const { wrapper } = backEnd([]);
    const { result, rerender } = renderHook(({ query }) => useTagSearch(query, items, { debounceMs: 0 }), {
      wrapper,
      initialProps: { query: "crimson" },
    });
    await act(async () => model.release());
    await waitFor(() => expect(result.current.results.map((r) => r.tag)).toEqual(["scarlet red"]));
    model.held.add("azure");
    rerender({ query: "" });
    rerender({ query: "azure" });
    await waitFor(() => expect(model.asked.at(-1)).toBe("azure"));
    expect(result.current.results).toEqual([]);
  });

  it("keeps lexical search when the model fails to load", async () => {
    model.fail = true;
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { wrapper } = backEnd([]);
    const { result } = renderHook(() => ({ search: useTagSearch("blu", items, { debounceMs: 0 }), state: useSemanticSearch() }), {
      wrapper,
    });
    await act(async () => model.release());
    await waitFor(() => expect(result.current.search.modelStatus).toBe("error"));
    expect(error).toHaveBeenCalledWith("Semantic search model failed to load:", expect.any(Error));
    expect(result.current.search.results.map((r) => r.tag)).toEqual(["blue hair"]);
    expect(result.current.state.cache.size).toBe(0);
  });

  it("matches the tags' translations from the translation area's map", () => {
    const { wrapper: Outer } = backEnd([]);
    const translations = { translations: new Map([["blue hair", "cheveux bleus"]]) } as unknown as TagTranslations;
    const wrapper = ({ children }: { children: ReactNode }) => (
      <Outer>
        <TagTranslationsContext.Provider value={translations}>{children}</TagTranslationsContext.Provider>
      </Outer>
    );
    const { result } = renderHook(() => useTagSearch("cheveux", items, { semantic: false }), { wrapper });
    expect(result.current.results.map((r) => [r.tag, r.translation, r.highlight?.field])).toEqual([
      ["blue hair", "cheveux bleus", "translation"],
    ]);
  });

  it("throws outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useSemanticSearch())).toThrow("useSemanticSearch() must be used within a SemanticSearchProvider");
  });
});
