import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { Persona, PersonaSourceImageMapping, SourceImage, VaultSearchInput, VaultSearchPage } from "../ipc";
import { UI_TEXTS } from "../i18n/allTexts";
import { devserverFetch, type Answer } from "../ipc/testing/pageBridges";
import { createHttpTransport, setTransport } from "../ipc/transport";
import {
  flattenVaultPages,
  invalidateAllImageViews,
  keepLoadedTail,
  linkedPersonaNamesByImage,
  normalizeTagKeys,
  subjectTypeLabel,
  useAttachPersonaToImage,
  useUpdatePersona,
  useVaultSearch,
  type GalleryFilters,
} from "./queries";

const image = (id: string): SourceImage => ({
  id,
  imageLocalPath: `/data/images/${id}/${id}.png`,
  thumbnailLocalPath: null,
  width: 100,
  height: 100,
  fileSizeBytes: 10,
  originalName: `${id}.png`,
  metadata: null,
  subjectType: null,
  subjectTypeSource: null,
  createdAt: "2024-01-01 00:00:00",
  localUpdatedAt: "2024-01-01 00:00:00",
  isDeleted: false,
  isDemo: false,
});

const page = (ids: string[], nextCursor: string | null, totalCount = 5): VaultSearchPage => ({
  items: ids.map(image),
  totalCount,
  nextCursor,
  tagsByImageId: Object.fromEntries(ids.map((id) => [id, [`tag of ${id}`]])),
});

function backEnd(answer: Answer) {
  const server = devserverFetch(answer);
  setTransport(createHttpTransport({ fetch: server.fetch }));
  return server;
}

function setup() {
  const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>;
  return { queryClient, wrapper };
}

afterEach(() => setTransport(null));

const vault: GalleryFilters = { personaId: null, unmappedOnly: false, tags: [], matchMode: "AND", query: "", subjectTypes: [] };

describe("normalizeTagKeys", () => {
  it.each([
    [
      ["Long Hair", " long hair ", "", "  ", "Soft Light"],
      ["long hair", "soft light"],
    ],
    [
      ["b", "A", "a"],
      ["b", "a"],
    ],
    [["ÄRGER", "ärger"], ["ärger"]],
    [[], []],
  ])("%j gives %j", (tags, keys) => expect(normalizeTagKeys(tags)).toEqual(keys));
});

describe("flattenVaultPages", () => {
  it("joins the pages in order and merges their tag maps", () => {
    const flat = flattenVaultPages([page(["a", "b"], "c1"), page(["c"], null)]);
    expect(flat.items.map((item) => item.id)).toEqual(["a", "b", "c"]);
    expect([...flat.tagsByImage]).toEqual([
      ["a", ["tag of a"]],
      ["b", ["tag of b"]],
      ["c", ["tag of c"]],
    ]);
  });
});

describe("keepLoadedTail", () => {
  const flat = (ids: string) => flattenVaultPages(ids === "" ? [] : [page(ids.split(""), null)]);
  it.each([
    { proves: "a reload that still holds every image shown is taken as it is", fresh: "xabcd", shown: "abcd", more: true, items: "xabcd" },
    {
      proves: "new images at the head keep the ones they pushed past the loaded pages",
      fresh: "xyab",
      shown: "abcd",
      more: true,
      items: "xyabcd",
    },
    { proves: "with no page left the reload is the whole list", fresh: "xyab", shown: "abcd", more: false, items: "xyab" },
    { proves: "an image gone from among the loaded ones is not brought back", fresh: "acd", shown: "abcd", more: true, items: "acd" },
    { proves: "a whole page of new images keeps every one shown before", fresh: "wxyz", shown: "abcd", more: true, items: "wxyzabcd" },
    { proves: "nothing shown before, nothing kept", fresh: "ab", shown: "", more: true, items: "ab" },
  ])("$proves", ({ fresh, shown, more, items }) => {
    const kept = keepLoadedTail(flat(fresh), shown === "" ? null : flat(shown), more);
    expect(kept.items.map((item) => item.id).join("")).toBe(items);
    // Every image kept has its tags with it.
    for (const item of kept.items) expect(kept.tagsByImage.get(item.id)).toEqual([`tag of ${item.id}`]);
  });
});

describe("useVaultSearch", () => {
  it("sends the normalised filters, chains pages by cursor and stops at a null cursor", async () => {
    const server = backEnd((_command, args) => {
      const input = args.input as VaultSearchInput;
      return input.cursor === null ? page(["a", "b"], "after-b") : page(["c"], null);
    });
    const { queryClient, wrapper } = setup();
    const filters: GalleryFilters = {
      personaId: "p-1",
      unmappedOnly: false,
      tags: ["Soft Light", "Long Hair", "long hair "],
      matchMode: "OR",
      query: "   ",
      subjectTypes: ["SCENERY_ARCH", "ANIME_PERSON"],
    };
    const { result } = renderHook(() => useVaultSearch(filters), { wrapper });
    await waitFor(() => expect(result.current.items).toHaveLength(2));
    expect(result.current).toMatchObject({ totalCount: 5, hasMore: true, isLoading: false, isError: false });
    expect(
      queryClient
        .getQueryCache()
        .getAll()
        .map((query) => query.queryKey),
    ).toEqual([["source-images", "search", "p-1", false, ["long hair", "soft light"], "OR", null, ["ANIME_PERSON", "SCENERY_ARCH"], 24]]);

    act(() => result.current.fetchNextPage());
    // A second ask while the page loads makes no second request.
    act(() => result.current.fetchNextPage());
    await waitFor(() => expect(result.current.items.map((item) => item.id)).toEqual(["a", "b", "c"]));
    expect(result.current.hasMore).toBe(false);
    expect(result.current.tagsByImage.get("c")).toEqual(["tag of c"]);
    act(() => result.current.fetchNextPage());

    expect(server.calls.map(([, args]) => args.input)).toEqual([
      {
        personaId: "p-1",
        unmappedOnly: false,
        tags: ["soft light", "long hair"],
        matchMode: "OR",
        query: null,
        subjectTypes: ["SCENERY_ARCH", "ANIME_PERSON"],
        cursor: null,
        limit: 24,
      },
      {
        personaId: "p-1",
        unmappedOnly: false,
        tags: ["soft light", "long hair"],
        matchMode: "OR",
        query: null,
        subjectTypes: ["SCENERY_ARCH", "ANIME_PERSON"],
        cursor: "after-b",
        limit: 24,
      },
    ]);
  });

  it("sends a query with text as typed, and stops loading after a failed page until fetched again", async () => {
    let failNext = true;
    const server = backEnd((_command, args) => {
      const input = args.input as VaultSearchInput;
      if (input.cursor === null) return page(["a"], "after-a");
      if (failNext) throw "database error: disk I/O error";
      return page(["b"], null);
    });
    const { queryClient, wrapper } = setup();
    const { result } = renderHook(() => useVaultSearch({ ...vault, query: " beach " }), { wrapper });
    await waitFor(() => expect(result.current.hasMore).toBe(true));
    expect((server.calls[0][1].input as VaultSearchInput).query).toBe(" beach ");

    act(() => result.current.fetchNextPage());
    await waitFor(() => expect(result.current.isError).toBe(true));
    expect(result.current).toMatchObject({ hasMore: false, isLoadingMore: false, error: new Error("database error: disk I/O error") });
    expect(result.current.items.map((item) => item.id)).toEqual(["a"]);

    failNext = false;
    await act(() => invalidateAllImageViews(queryClient));
    await waitFor(() => expect(result.current.hasMore).toBe(true));
    expect(result.current.isError).toBe(false);
  });
});

describe("invalidateAllImageViews", () => {
  it("marks image and mapping reads stale and leaves the delete impact and other families alone", async () => {
    const { queryClient } = setup();
    const keys = [
      ["source-images", "all-vault"],
      ["source-images", "search", null, false, [], "AND", null, [], 24],
      ["persona-source-image-mappings", "all"],
      ["source-image-delete-impact", "a"],
      ["personas"],
      ["prompt-chunks", "a"],
    ];
    for (const key of keys) queryClient.setQueryData(key, 1);
    await invalidateAllImageViews(queryClient);
    expect(keys.map((key) => queryClient.getQueryState(key)?.isInvalidated)).toEqual([true, true, true, false, false, false]);
  });

  it("runs after a mapping change succeeds and not after it fails", async () => {
    let fail = false;
    backEnd(() => {
      if (fail) throw "not found: persona p-9";
      return { id: "m", personaId: "p-1", sourceImageId: "a", localUpdatedAt: "", isDeleted: false };
    });
    const { queryClient, wrapper } = setup();
    queryClient.setQueryData(["source-images", "all-vault"], []);
    const { result } = renderHook(() => useAttachPersonaToImage(), { wrapper });

    fail = true;
    await act(() => result.current.mutateAsync({ personaId: "p-9", sourceImageId: "a" }).catch(() => {}));
    expect(queryClient.getQueryState(["source-images", "all-vault"])?.isInvalidated).toBe(false);

    fail = false;
    await act(() => result.current.mutateAsync({ personaId: "p-1", sourceImageId: "a" }));
    expect(queryClient.getQueryState(["source-images", "all-vault"])?.isInvalidated).toBe(true);
  });
});

describe("useUpdatePersona", () => {
  it("sends no categories as an empty list and refreshes the persona list", async () => {
    const server = backEnd(() => ({}));
    const { queryClient, wrapper } = setup();
    queryClient.setQueryData(["personas"], []);
    const { result } = renderHook(() => useUpdatePersona(), { wrapper });
    await act(() => result.current.mutateAsync({ id: "p-1", name: "Ada", description: null, targetCategories: null, icon: null }));
    expect(server.calls).toEqual([["update_persona", { id: "p-1", name: "Ada", description: null, targetCategories: [], icon: null }]]);
    expect(queryClient.getQueryState(["personas"])?.isInvalidated).toBe(true);
  });
});

describe("linkedPersonaNamesByImage", () => {
  const persona = (id: string, name: string) => ({ id, name }) as Persona;
  const mapping = (personaId: string, sourceImageId: string) => ({ personaId, sourceImageId }) as PersonaSourceImageMapping;

  it("lists each image's persona names in mapping order and skips unknown personas", () => {
    const names = linkedPersonaNamesByImage(
      [mapping("p-2", "a"), mapping("gone", "a"), mapping("p-1", "a"), mapping("gone", "b"), mapping("p-1", "c")],
      [persona("p-1", "Ada"), persona("p-2", "Bea")],
    );
    expect([...names]).toEqual([
      ["a", ["Bea", "Ada"]],
      ["c", ["Ada"]],
    ]);
  });
});

describe("subject type names", () => {
  it.each([
    ["PHOTO_PERSON", "Photo Person"],
    ["UNCLASSIFIED", "Unclassified"],
    ["SOMETHING_NEW", "SOMETHING_NEW"],
    ["constructor", "constructor"],
    ["toString", "toString"],
    ["__proto__", "__proto__"],
    ["hasOwnProperty", "hasOwnProperty"],
  ])("names %s as %s", (type, label) => expect(subjectTypeLabel(UI_TEXTS.en, type) ?? type).toBe(label));
});
