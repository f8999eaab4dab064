import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { FilterProvider, toggleTagIn, useFilterState } from "./filterState";

describe("toggleTagIn", () => {
  it.each([
    { tags: [], tag: "Long Hair", result: ["Long Hair"], proves: "appends in the casing given" },
    { tags: ["Long Hair"], tag: "long HAIR", result: [], proves: "removes a tag equal without case" },
    { tags: ["a", "B", "b", "c"], tag: "b", result: ["a", "c"], proves: "removes every equal entry" },
    { tags: ["a"], tag: "b", result: ["a", "b"], proves: "keeps the others in order" },
  ])("$proves", ({ tags, tag, result }) => expect(toggleTagIn(tags, tag)).toEqual(result));
});

describe("useFilterState", () => {
  it("toggles, sets and clears all but the match mode", () => {
    const { result } = renderHook(() => useFilterState(), { wrapper: FilterProvider });
    expect(result.current).toMatchObject({ selectedTags: [], matchMode: "AND", searchQuery: "", selectedSubjectTypes: [] });

    act(() => result.current.toggleTag("Long Hair"));
    act(() => result.current.toggleTag("soft light"));
    act(() => result.current.toggleTag("LONG HAIR"));
    act(() => result.current.setMatchMode("OR"));
    act(() => result.current.setSearchQuery("beach"));
    act(() => result.current.setSubjectTypeFilter(["ANIME_PERSON"]));
    expect(result.current).toMatchObject({
      selectedTags: ["soft light"],
      matchMode: "OR",
      searchQuery: "beach",
      selectedSubjectTypes: ["ANIME_PERSON"],
    });

    const { toggleTag, clearAll } = result.current;
    act(() => clearAll());
    expect(result.current).toMatchObject({ selectedTags: [], matchMode: "OR", searchQuery: "", selectedSubjectTypes: [] });
    // The operations keep their identity, so effects that depend on them do not rerun.
    expect(result.current.toggleTag).toBe(toggleTag);
    expect(result.current.clearAll).toBe(clearAll);
  });

  it("throws outside its provider", () => {
    expect(() => renderHook(() => useFilterState())).toThrow("useFilterState must be used within a FilterProvider");
  });
});
