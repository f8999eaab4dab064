// The gallery filter state that All Vault, the Inbox and every persona's gallery share. It sits
// above the views, so it outlives them; the sidebar clears it when the user changes scope.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import type { GalleryFilters, MatchMode } from "./queries";

export interface FilterState {
  /** Each tag with the casing of its first selection; one entry per tag compared without case. */
  selectedTags: string[];
  matchMode: MatchMode;
  /** The committed text query. */
  searchQuery: string;
  /** Empty means every subject type; "UNCLASSIFIED" stands for images without one. */
  selectedSubjectTypes: string[];
  toggleTag: (tag: string) => void;
  setMatchMode: (mode: MatchMode) => void;
  setSearchQuery: (query: string) => void;
  setSubjectTypeFilter: (types: string[]) => void;
  /** Empties the selected tags, the search text and the subject types; keeps the match mode. */
  clearAll: () => void;
}

/** Removes every entry equal to the tag without regard to case, or appends it as given. */
export function toggleTagIn(tags: readonly string[], tag: string): string[] {
  const key = tag.toLowerCase();
  const kept = tags.filter((selected) => selected.toLowerCase() !== key);
  return kept.length === tags.length ? [...tags, tag] : kept;
}

const FilterContext = createContext<FilterState | null>(null);

export function FilterProvider({ children }: { children?: ReactNode }) {
  const [selectedTags, setSelectedTags] = useState<string[]>([]);
  const [matchMode, setMatchMode] = useState<MatchMode>("AND");
  const [searchQuery, setSearchQuery] = useState("");
  const [selectedSubjectTypes, setSubjectTypeFilter] = useState<string[]>([]);

  const toggleTag = useCallback((tag: string) => setSelectedTags((tags) => toggleTagIn(tags, tag)), []);
  const clearAll = useCallback(() => {
    setSelectedTags([]);
    setSearchQuery("");
    setSubjectTypeFilter([]);
  }, []);

  const value = useMemo<FilterState>(
    () => ({
      selectedTags,
      matchMode,
      searchQuery,
      selectedSubjectTypes,
      toggleTag,
      setMatchMode,
      setSearchQuery,
      setSubjectTypeFilter,
      clearAll,
    }),
    [selectedTags, matchMode, searchQuery, selectedSubjectTypes, toggleTag, clearAll],
  );
  return <FilterContext.Provider value={value}>{children}</FilterContext.Provider>;
}

export function useFilterState(): FilterState {
  const value = useContext(FilterContext);
  if (value === null) throw new Error("useFilterState must be used within a FilterProvider");
  return value;
}

/** A gallery's filters: its scope and the shared filter state. */
export function galleryFilters(
  scope: { personaId: string | null; unmappedOnly: boolean },
  state: Pick<FilterState, "selectedTags" | "matchMode" | "searchQuery" | "selectedSubjectTypes">,
): GalleryFilters {
  return {
    personaId: scope.personaId,
    unmappedOnly: scope.unmappedOnly,
    tags: state.selectedTags,
    matchMode: state.matchMode,
    query: state.searchQuery,
    subjectTypes: state.selectedSubjectTypes,
  };
}
