import { useDeferredValue, useEffect, useMemo, useState } from "react";
import { usePersonaTagFrequencies, useTagCatalog } from "../../analysis/promptChunkQueries";
import { useTagSearch } from "../../analysis/semantic/useTagSearch";
import { interpolate, useI18n } from "../../i18n";
import type { SourceImage, TagCatalogEntry } from "../../ipc/bindings";
import { useShownTagTranslations } from "../../translation/queries";
import { useRovingFocus } from "../../shell";
import { useFilterState } from "../filterState";
import { subjectTypeLabel, type MatchMode } from "../queries";
import { catalogFrequencies } from "../tagCloud";
import { CompactTagChip, TagChip } from "../tagChips";
import { ClearAllButton } from "./ClearAllButton";
import { subjectTypeChips, toggleSubjectType } from "./filterChips";
import { consoleLabel, segmentButton } from "./filterStyles";
import { SubjectFilterChip } from "./SubjectFilterChip";
import { TagCloud } from "./TagCloud";
import { TagCloudSkeleton } from "./TagCloudSkeleton";

/**
 * The filter bar of a gallery. The tags are counted by the back end as the scope's chunk list
 * would count them, without sending every chunk to the page: for All Vault and the Inbox, whose
 * cloud counts every chunk of the vault, the library's tag catalogue; for a persona, its own
 * count, which spells and colours each tag as the persona's first chunk carrying it (the
 * catalogue keeps the library's first in every scope). The chunks themselves are read only for
 * the cloud's grouping by category.
 */
export function GalleryFilterBar({ personaId, images }: { personaId: string | null; images: readonly SourceImage[] | undefined }) {
  const filter = useFilterState();
  const { locale, t } = useI18n();
  const texts = t.vault.filters;
  const [draft, setDraft] = useState(filter.searchQuery);
  useEffect(() => setDraft(filter.searchQuery), [filter.searchQuery]);

  // The heavy parts render after the frame: the tag list arrives as a deferred value.
  const libraryTags = useTagCatalog(null, personaId === null).data;
  const personaTags = usePersonaTagFrequencies(personaId).data;
  const catalog = personaId === null ? libraryTags : personaTags;
  const deferredCatalog = useDeferredValue<readonly TagCatalogEntry[] | undefined>(catalog, undefined);
  const frequencies = useMemo(() => (deferredCatalog ? catalogFrequencies(deferredCatalog) : []), [deferredCatalog]);

  const { chips, disabled } = useMemo(() => subjectTypeChips(images), [images]);
  const selectedSet = new Set(filter.selectedSubjectTypes);
  // The row is one Tab stop, like the tag cloud: the arrows move along its chips.
  const roving = useRovingFocus(["ALL", ...chips.map((chip) => chip.type)], "data-subject-type", () => !disabled);
  // Meaning joins in once the user types: the model loads on that first use, in its worker.
  const suggestions = useTagSearch(draft, frequencies, {
    excludeTags: filter.selectedTags,
    maxResults: 8,
    semantic: draft.trim() !== "",
  });

  // The suggestions and the active tags show their translations as the cloud's chips do.
  const shownTags = useMemo(
    () => [...suggestions.results.map((result) => result.item.tag), ...filter.selectedTags],
    [suggestions.results, filter.selectedTags],
  );
  const translations = useShownTagTranslations(shownTags);
  const translationOf = (tag: string) => translations?.get(tag.trim().toLowerCase());

  const modes: [MatchMode, string][] = [
    ["AND", texts.matchAll],
    ["OR", texts.matchAny],
  ];

  return (
    <div style={{ display: "flex", flexDirection: "column", gap: "var(--space-2)", marginBottom: "var(--space-3)" }}>
      <div style={{ display: "flex", gap: "var(--space-2)", alignItems: "center" }}>
        <input
          className="text-input"
          type="search"
          aria-label={texts.search}
          placeholder={texts.searchPlaceholder}
          title={texts.searchPlaceholder}
          value={draft}
          style={{ flex: 1 }}
          onChange={(event) => {
            setDraft(event.target.value);
            // Typing commits on Enter, but a field emptied (its clear button, Escape, deleting the
            // last letter) shows the whole scope again rather than the old query's result.
            if (event.target.value === "" && filter.searchQuery !== "") filter.setSearchQuery("");
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.nativeEvent.isComposing) filter.setSearchQuery(draft);
          }}
        />
        <div role="group" aria-label={texts.matchMode} style={{ display: "flex", gap: 4 }}>
          {modes.map(([mode, label]) => (
            <button
              key={mode}
              type="button"
              style={segmentButton(filter.matchMode === mode)}
              disabled={filter.matchMode === mode}
              onClick={() => filter.setMatchMode(mode)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      {suggestions.isSemanticWarmingUp && (
        <p style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-secondary)", margin: 0 }}>{texts.warmingUp}</p>
      )}
      {suggestions.results.length > 0 && (
        <div aria-label={texts.suggestions} style={{ display: "flex", flexWrap: "wrap", gap: 4 }}>
          {suggestions.results.map(({ item: entry, semantic }) => (
            <CompactTagChip
              key={entry.tag}
              tag={entry.tag}
              translation={translationOf(entry.tag)}
              category={entry.category}
              count={entry.count}
              semantic={semantic}
              onClick={(tag) => {
                filter.toggleTag(tag);
                setDraft("");
                filter.setSearchQuery("");
              }}
            />
          ))}
        </div>
      )}
      <div
        className="filter-console"
        style={{
          border: "1px solid var(--color-border-default)",
          borderRadius: "var(--radius-sm)",
          padding: "var(--space-2)",
          display: "flex",
          flexDirection: "column",
          gap: "var(--space-2)",
        }}
      >
        <div style={{ display: "flex", gap: "var(--space-2)", alignItems: "flex-start" }}>
          <span style={consoleLabel}>{texts.category}</span>
          <div
            role="group"
            aria-label={texts.category}
            style={{ display: "flex", flexWrap: "wrap", gap: 4, flex: 1, opacity: disabled ? 0.5 : 1 }}
            {...roving.groupProps}
          >
            <SubjectFilterChip
              type="ALL"
              label={texts.all}
              count={images?.length ?? 0}
              pressed={filter.selectedSubjectTypes.length === 0}
              disabled={disabled}
              tabIndex={roving.tabIndexOf("ALL")}
              onClick={() => filter.setSubjectTypeFilter([])}
            />
            {chips.map((chip) => (
              <SubjectFilterChip
                key={chip.type}
                type={chip.type}
                label={subjectTypeLabel(t, chip.type) ?? chip.type}
                count={chip.count}
                pressed={selectedSet.has(chip.type)}
                disabled={disabled}
                tabIndex={roving.tabIndexOf(chip.type)}
                onClick={() => filter.setSubjectTypeFilter(toggleSubjectType(filter.selectedSubjectTypes, chip.type, chips.length))}
              />
            ))}
            {filter.selectedTags.length === 0 && filter.selectedSubjectTypes.length > 0 && <ClearAllButton onClick={filter.clearAll} />}
          </div>
        </div>
        {filter.selectedTags.length > 0 && (
          <div className="filter-console-row-enter" style={{ display: "flex", gap: "var(--space-2)", alignItems: "flex-start" }}>
            <span style={consoleLabel}>
              {texts.activeTags} <span aria-label={texts.activeTagCount}>{filter.selectedTags.length}</span>
            </span>
            <div style={{ display: "flex", flexWrap: "wrap", gap: 4, flex: 1 }}>
              {filter.selectedTags.map((tag) => (
                <TagChip
                  key={tag}
                  tag={tag}
                  translation={translationOf(tag)}
                  tone="neutral"
                  badge="✕"
                  selected
                  title={interpolate(texts.removeTag, { tag })}
                  onClick={filter.toggleTag}
                />
              ))}
              <ClearAllButton onClick={filter.clearAll} />
            </div>
          </div>
        )}
      </div>
      {catalog &&
        catalog.length > 0 &&
        (deferredCatalog === undefined ? (
          <TagCloudSkeleton />
        ) : (
          <TagCloud personaId={personaId} frequencies={frequencies} locale={locale} />
        ))}
    </div>
  );
}
