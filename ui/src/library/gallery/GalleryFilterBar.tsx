// The library's galleries: All Vault and the Inbox (the view "all-vault"), and a persona's own
// gallery inside its detail view; with the filter bar, the tag cloud and the empty states.
import { useDeferredValue, useEffect, useMemo, useState, useTransition } from "react";
import { useAllPromptChunks, usePersonaPromptChunks, useTagCatalog } from "../../analysis/promptChunkQueries";
import { useI18n, useT } from "../../i18n";
import type { PromptChunk, SourceImage, TagCatalogEntry } from "../../ipc/bindings";
import { LineIcon, useCardViewMode, type VaultFilter } from "../../shell/primitives";
import { SUBJECT_TYPES, useCategoryLabel } from "../categories";
import { galleryFilters, useFilterState } from "../filterState";
import { ImportControl, useCancelPendingImport } from "../importQueue";
import { DensityToggle, GallerySkeleton, JustifiedRowGrid, PendingImportCard, useGalleryDensity } from "./JustifiedRowGrid";
import { cardChromeHeight, galleryEntryAspectRatio, galleryEntryKey, galleryRowHeight, type GalleryEntry } from "../justifiedLayout";
import { usePendingImports } from "../pendingImports";
import { PersonaDetailView } from "../persona/PersonaForm";
import {
  SUBJECT_TYPE_LABELS,
  UNCLASSIFIED,
  linkedPersonaNamesByImage,
  useAllPersonaMappings,
  useAllSourceImages,
  usePersonaSourceImages,
  usePersonas,
  useUnmappedSourceImages,
  useVaultSearch,
  type MatchMode,
} from "../queries";
import { SourceImageCard } from "./SourceImageCard";
import { PICTURE_GLYPH } from "../personaIcons";
import { SubjectTypeIcon } from "../SubjectTypeIcon";
import { COLLAPSED_TAG_LIMIT, catalogFrequencies, cutGroups, groupTagsByCategory, type TagFrequency } from "../tagCloud";
import { CompactTagChip, TagChip } from "../tagChips";

// ---- Subject-type counts ---------------------------------------------------------------------

export interface SubjectChip {
  type: string;
  count: number;
}

/** The "Category" row's chips: present types in list order, then unclassified; all seven at 0 when none. */
export function subjectTypeChips(images: readonly Pick<SourceImage, "subjectType">[] | undefined): { chips: SubjectChip[]; disabled: boolean } {
  const counts = new Map<string, number>();
  let unclassified = 0;
  for (const image of images ?? []) {
    if (image.subjectType) counts.set(image.subjectType, (counts.get(image.subjectType) ?? 0) + 1);
    else unclassified += 1;
  }
  const chips: SubjectChip[] = SUBJECT_TYPES.filter((type) => counts.has(type)).map((type) => ({ type, count: counts.get(type)! }));
  if (unclassified > 0) chips.push({ type: UNCLASSIFIED, count: unclassified });
  if (chips.length === 0) return { chips: SUBJECT_TYPES.map((type) => ({ type, count: 0 })), disabled: true };
  return { chips, disabled: false };
}

/** Toggles a type; an empty selection, or one holding every chip, means all. */
export function toggleSubjectType(selected: readonly string[], type: string, chipCount: number): string[] {
  const next = selected.includes(type) ? selected.filter((entry) => entry !== type) : [...selected, type];
  return next.length === 0 || next.length >= chipCount ? [] : next;
}

export function galleryResetKey(scope: string, state: { selectedSubjectTypes: readonly string[]; matchMode: string; selectedTags: readonly string[]; searchQuery: string }) {
  return [scope, state.selectedSubjectTypes.join(","), state.matchMode, state.selectedTags.join(","), state.searchQuery].join("|");
}

// ---- Filter bar ------------------------------------------------------------------------------

const consoleLabel = {
  fontFamily: "var(--font-family-mono)",
  fontSize: 11,
  textTransform: "uppercase",
  color: "var(--color-text-tertiary)",
  minWidth: 88,
  paddingTop: 4,
} as const;

const segmentButton = (active: boolean) =>
  ({
    padding: "4px 10px",
    borderRadius: "var(--radius-sm)",
    fontSize: "var(--font-size-caption)",
    border: "1px solid var(--color-border-default)",
    background: active ? "rgba(var(--color-accent-rgb), 0.12)" : "transparent",
    color: active ? "var(--color-accent)" : "var(--color-text-secondary)",
  }) as const;

function ClearAllButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" title="Clear all filters" onClick={onClick} style={{ marginLeft: "auto", fontSize: "var(--font-size-caption)", color: "var(--color-accent)" }}>
      Clear all
    </button>
  );
}

/**
 * The filter bar of a gallery. The tag counts come from the tag catalogue of the scope (the
 * library for null), which counts the chunks that carry each tag as the chunk list would, without
 * sending every chunk to the page; the chunks themselves are read only for the cloud's grouping
 * by category.
 */
export function GalleryFilterBar({ personaId, images }: { personaId: string | null; images: readonly SourceImage[] | undefined }) {
  const filter = useFilterState();
  const { locale } = useI18n();
  const [draft, setDraft] = useState(filter.searchQuery);
  useEffect(() => setDraft(filter.searchQuery), [filter.searchQuery]);

  // The heavy parts render after the frame: the tag list arrives as a deferred value.
  const catalog = useTagCatalog(personaId).data;
  const deferredCatalog = useDeferredValue<readonly TagCatalogEntry[] | undefined>(catalog, undefined);
  const frequencies = useMemo(() => (deferredCatalog ? catalogFrequencies(deferredCatalog) : []), [deferredCatalog]);

  const { chips, disabled } = useMemo(() => subjectTypeChips(images), [images]);
  const selectedSet = new Set(filter.selectedSubjectTypes);
  const suggestions = useMemo(() => {
    const needle = draft.trim().toLowerCase();
    if (needle === "") return [];
    const selected = new Set(filter.selectedTags.map((tag) => tag.toLowerCase()));
    return frequencies.filter((entry) => entry.tag.toLowerCase().includes(needle) && !selected.has(entry.tag.toLowerCase())).slice(0, 8);
  }, [draft, frequencies, filter.selectedTags]);

  const modes: [MatchMode, string][] = [
    ["AND", "Match all (AND)"],
    ["OR", "Match any (OR)"],
  ];

  return (
    <div style={{ display: "flex", flexDirection: "column", gap: "var(--space-2)", marginBottom: "var(--space-3)" }}>
      <div style={{ display: "flex", gap: "var(--space-2)", alignItems: "center" }}>
        <input
          className="text-input"
          type="search"
          aria-label="Search"
          placeholder="Search by tag or filename... (Enter to search)"
          value={draft}
          style={{ flex: 1 }}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.nativeEvent.isComposing) filter.setSearchQuery(draft);
          }}
        />
        <div role="group" aria-label="Match mode" style={{ display: "flex", gap: 4 }}>
          {modes.map(([mode, label]) => (
            <button key={mode} type="button" style={segmentButton(filter.matchMode === mode)} disabled={filter.matchMode === mode} onClick={() => filter.setMatchMode(mode)}>
              {label}
            </button>
          ))}
        </div>
      </div>
      {suggestions.length > 0 && (
        <div aria-label="Tag suggestions" style={{ display: "flex", flexWrap: "wrap", gap: 4 }}>
          {suggestions.map((entry) => (
            <CompactTagChip
              key={entry.tag}
              tag={entry.tag}
              category={entry.category}
              count={entry.count}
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
        style={{ border: "1px solid var(--color-border-default)", borderRadius: "var(--radius-sm)", padding: "var(--space-2)", display: "flex", flexDirection: "column", gap: "var(--space-2)" }}
      >
        <div style={{ display: "flex", gap: "var(--space-2)", alignItems: "flex-start" }}>
          <span style={consoleLabel}>Category</span>
          <div role="group" aria-label="Category" style={{ display: "flex", flexWrap: "wrap", gap: 4, flex: 1, opacity: disabled ? 0.5 : 1 }}>
            <SubjectFilterChip
              type="ALL"
              label="All"
              count={images?.length ?? 0}
              pressed={filter.selectedSubjectTypes.length === 0}
              disabled={disabled}
              onClick={() => filter.setSubjectTypeFilter([])}
            />
            {chips.map((chip) => (
              <SubjectFilterChip
                key={chip.type}
                type={chip.type}
                label={SUBJECT_TYPE_LABELS[chip.type] ?? chip.type}
                count={chip.count}
                pressed={selectedSet.has(chip.type)}
                disabled={disabled}
                onClick={() => filter.setSubjectTypeFilter(toggleSubjectType(filter.selectedSubjectTypes, chip.type, chips.length))}
              />
            ))}
            {filter.selectedTags.length === 0 && filter.selectedSubjectTypes.length > 0 && <ClearAllButton onClick={filter.clearAll} />}
          </div>
        </div>
        {filter.selectedTags.length > 0 && (
          <div className="filter-console-row-enter" style={{ display: "flex", gap: "var(--space-2)", alignItems: "flex-start" }}>
            <span style={consoleLabel}>
              Active Tags <span aria-label="Active tag count">{filter.selectedTags.length}</span>
            </span>
            <div style={{ display: "flex", flexWrap: "wrap", gap: 4, flex: 1 }}>
              {filter.selectedTags.map((tag) => (
                <TagChip key={tag} tag={tag} tone="neutral" badge="✕" selected title={`Remove ${tag}`} onClick={filter.toggleTag} />
              ))}
              <ClearAllButton onClick={filter.clearAll} />
            </div>
          </div>
        )}
      </div>
      {catalog && catalog.length > 0 && (deferredCatalog === undefined ? <TagCloudSkeleton /> : <TagCloud personaId={personaId} frequencies={frequencies} locale={locale} />)}
    </div>
  );
}

function SubjectFilterChip({ type, label, count, pressed, disabled, onClick }: { type: string; label: string; count: number; pressed: boolean; disabled: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
      style={{ ...segmentButton(pressed), display: "inline-flex", alignItems: "center", gap: 6 }}
    >
      <SubjectTypeIcon type={type} size={12} />
      {label}
      <span style={{ fontFamily: "var(--font-family-mono)", opacity: 0.7 }}>{count}</span>
    </button>
  );
}

function TagCloudSkeleton() {
  return (
    <div aria-hidden="true" style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>
      {[64, 90, 52, 110, 76, 58, 96, 70].map((width, index) => (
        <span key={index} className="skeleton-block" style={{ width, height: 24, borderRadius: "var(--radius-sm)" }} />
      ))}
    </div>
  );
}

const COLLAPSED_HEIGHT = 92;
const EXPANDED_HEIGHT = 320;

/** The scope's chunks, read only while `enabled`. */
function useScopeChunks(personaId: string | null, enabled: boolean): readonly PromptChunk[] | undefined {
  const all = useAllPromptChunks(enabled && personaId === null).data;
  const persona = usePersonaPromptChunks(personaId ?? "", enabled && personaId !== null).data;
  return personaId === null ? all : persona;
}

function TagCloud({ personaId, frequencies, locale }: { personaId: string | null; frequencies: readonly TagFrequency[]; locale: string }) {
  const filter = useFilterState();
  const categoryLabel = useCategoryLabel();
  const [mode, setMode] = useState<"frequency" | "category">("frequency");
  const [expanded, setExpanded] = useState(false);
  const [switching, startSwitch] = useTransition();
  const [overflowing, setOverflowing] = useState(false);
  const [cloud, setCloud] = useState<HTMLDivElement | null>(null);
  const selected = useMemo(() => new Set(filter.selectedTags.map((tag) => tag.toLowerCase())), [filter.selectedTags]);

  const chunks = useScopeChunks(personaId, mode === "category");
  const groups = useMemo(() => (mode === "category" && chunks ? groupTagsByCategory(chunks) : []), [mode, chunks]);
  const layout = useMemo(() => {
    if (mode === "frequency") {
      const shown = expanded ? frequencies : frequencies.slice(0, COLLAPSED_TAG_LIMIT);
      return { flat: shown, groups: null, hidden: frequencies.length - shown.length };
    }
    if (expanded) return { flat: null, groups, hidden: 0 };
    const cut = cutGroups(groups, COLLAPSED_TAG_LIMIT);
    return { flat: null, groups: cut.groups, hidden: cut.hidden };
  }, [mode, expanded, frequencies, groups]);

  // Whether the collapsed content is taller than its box, so "Show more" is worth offering.
  useEffect(() => {
    if (!cloud || expanded) return;
    setOverflowing(cloud.scrollHeight > COLLAPSED_HEIGHT + 1);
  }, [cloud, expanded, layout]);

  const chip = (entry: TagFrequency) => (
    <TagChip
      key={entry.tag}
      tag={entry.tag}
      category={entry.category}
      badge={entry.count}
      selected={selected.has(entry.tag.toLowerCase())}
      onClick={filter.toggleTag}
    />
  );

  const showButton = expanded || layout.hidden > 0 || overflowing;
  const buttonText =
    switching || (mode === "category" && !chunks)
    ? "Loading tags…"
    : expanded
      ? "Show less"
      : layout.hidden > 0
        ? `Show more (${layout.hidden.toLocaleString(locale)} more)`
        : "Show more";

  return (
    <section aria-label="Tag cloud">
      <div style={{ display: "flex", gap: 4, marginBottom: 6 }}>
        <button type="button" style={segmentButton(mode === "frequency")} disabled={mode === "frequency"} onClick={() => setMode("frequency")}>
          Frequency
        </button>
        <button type="button" style={segmentButton(mode === "category")} disabled={mode === "category"} onClick={() => setMode("category")}>
          By category
        </button>
      </div>
      <div
        ref={setCloud}
        data-testid="tag-cloud"
        style={{ maxHeight: expanded ? EXPANDED_HEIGHT : COLLAPSED_HEIGHT, overflowY: "auto", display: "flex", flexWrap: "wrap", gap: "12px 6px", alignContent: "flex-start" }}
      >
        {layout.flat
          ? layout.flat.map(chip)
          : layout.groups!.map((group) => {
              const label = categoryLabel(group.category);
              return (
                <div key={group.category} style={{ width: "100%" }}>
                  <div style={{ fontSize: 11, marginBottom: 4 }}>
                    <strong>{label.english}</strong>
                    {label.localized && <span style={{ fontSize: 10, opacity: 0.7 }}>{` · ${label.localized}`}</span>}
                  </div>
                  <div style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>{group.tags.map(chip)}</div>
                </div>
              );
            })}
      </div>
      {showButton && (
        <button
          type="button"
          style={{ marginTop: 6, fontSize: "var(--font-size-caption)", color: "var(--color-accent)" }}
          onClick={() => startSwitch(() => setExpanded((value) => !value))}
        >
          {buttonText}
        </button>
      )}
    </section>
  );
}

// ---- Empty states ----------------------------------------------------------------------------

export function EmptyVaultState() {
  const t = useT().emptyImages;
  return (
    <div
      style={{
        minHeight: 240,
        border: "2px dashed var(--color-border-default)",
        borderRadius: "var(--radius-md)",
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        gap: "var(--space-2)",
        color: "var(--color-text-secondary)",
        textAlign: "center",
        padding: "var(--space-4)",
      }}
    >
      <LineIcon size={32}>
        {PICTURE_GLYPH}
      </LineIcon>
      <p style={{ fontWeight: 600, color: "var(--color-text-primary)" }}>{t.title}</p>
      <p style={{ fontSize: "var(--font-size-caption)" }}>{t.hint}</p>
    </div>
  );
}

// ---- The gallery -----------------------------------------------------------------------------

interface GalleryProps {
  /** "all", "inbox" or the persona id. */
  scope: string;
  personaId: string | null;
  unmappedOnly: boolean;
  images: readonly SourceImage[] | undefined;
}

function useFirstPaint(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setPainted(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  return painted;
}

function Gallery({ scope, personaId, unmappedOnly, images }: GalleryProps) {
  const filter = useFilterState();
  const search = useVaultSearch(galleryFilters({ personaId, unmappedOnly }, filter));
  const { density, setDensity } = useGalleryDensity();
  const cardViewMode = useCardViewMode();
  const chromeHeight = cardChromeHeight(cardViewMode);
  const { pendingImports } = usePendingImports();
  const cancelPendingImport = useCancelPendingImport();
  // All Vault shows every import, the Inbox those without a persona, a persona its own.
  const pendingEntries = useMemo<GalleryEntry[]>(
    () =>
      pendingImports
        .filter((pending) => (personaId !== null ? pending.personaId === personaId : !unmappedOnly || !pending.personaId))
        .map((pending) => ({ kind: "pending" as const, pending })),
    [pendingImports, personaId, unmappedOnly],
  );
  const painted = useFirstPaint();
  const personas = usePersonas();
  const mappings = useAllPersonaMappings().data;
  const namesByImage = useMemo(() => linkedPersonaNamesByImage(mappings ?? [], personas), [mappings, personas]);

  const entries = useMemo<GalleryEntry[]>(
    () => [...pendingEntries, ...search.items.map((image) => ({ kind: "image" as const, image, tags: search.tagsByImage.get(image.id) ?? null }))],
    [pendingEntries, search.items, search.tagsByImage],
  );

  const filterActive = filter.selectedTags.length > 0 || filter.searchQuery.trim() !== "" || filter.selectedSubjectTypes.length > 0;
  const skeleton = !search.isError && (!painted || (search.isLoading && entries.length === 0));
  const empty = !skeleton && !search.isLoading && search.totalCount === 0 && pendingEntries.length === 0;
  const firstRun = empty && !filterActive && scope !== "inbox";
  const rowHeight = galleryRowHeight(density);

  return (
    <>
      <GalleryFilterBar personaId={personaId} images={images} />
      {search.isError && (
        <p role="alert" style={{ color: "var(--color-danger)", marginBottom: "var(--space-2)" }}>
          {search.error?.message}
        </p>
      )}
      {empty && !firstRun && (
        <p style={{ color: "var(--color-text-secondary)", marginBottom: "var(--space-2)" }}>
          {filterActive ? "No images match the current filters." : "Nothing unlinked — every image is attached to at least one persona."}
        </p>
      )}
      {!firstRun && (
        <div style={{ display: "flex", justifyContent: "flex-end", marginBottom: "var(--space-2)" }}>
          <DensityToggle density={density} setDensity={setDensity} />
        </div>
      )}
      {firstRun ? (
        <EmptyVaultState />
      ) : skeleton ? (
        <GallerySkeleton rowHeight={rowHeight} chromeHeight={chromeHeight} />
      ) : (
        <JustifiedRowGrid
          entries={entries}
          getKey={galleryEntryKey}
          getAspectRatio={galleryEntryAspectRatio}
          chromeHeight={chromeHeight}
          targetRowHeight={rowHeight}
          resetKey={galleryResetKey(scope, filter)}
          hasMore={search.hasMore}
          isLoadingMore={search.isLoadingMore}
          onLoadMore={search.fetchNextPage}
          renderEntry={(entry) =>
            entry.kind === "pending" ? (
              <PendingImportCard pending={entry.pending} onCancel={cancelPendingImport} chromeHeight={chromeHeight} />
            ) : (
              <SourceImageCard
                image={entry.image}
                tags={entry.tags ?? undefined}
                linkedPersonaNames={namesByImage.get(entry.image.id)}
                cardViewMode={cardViewMode}
                contextPersonaId={personaId ?? undefined}
              />
            )
          }
        />
      )}
    </>
  );
}

export function VaultScreen({ filter }: { filter: VaultFilter }) {
  const inbox = filter === "inbox";
  return (
    <section aria-label={inbox ? "Inbox" : "All Vault"}>
      <header style={{ display: "flex", justifyContent: "space-between", alignItems: "flex-start", marginBottom: "var(--space-3)" }}>
        <div>
          <h1>{inbox ? "Inbox" : "Vault"}</h1>
          <p style={{ color: "var(--color-text-secondary)", fontSize: "var(--font-size-caption)" }}>
            {inbox ? "Images not yet attached to any persona." : "Every reference image across all personas, independent of any single persona."}
          </p>
        </div>
        <ImportControl />
      </header>
      {/* Each scope reads only its own full list (for the category counts). */}
      {inbox ? <InboxGallery /> : <AllVaultGallery />}
    </section>
  );
}

function AllVaultGallery() {
  const images = useAllSourceImages().data;
  return <Gallery scope="all" personaId={null} unmappedOnly={false} images={images} />;
}

function InboxGallery() {
  const images = useUnmappedSourceImages().data;
  return <Gallery scope="inbox" personaId={null} unmappedOnly images={images} />;
}

export function PersonaImageGrid({ personaId }: { personaId: string }) {
  const images = usePersonaSourceImages(personaId).data;
  return <Gallery scope={personaId} personaId={personaId} unmappedOnly={false} images={images} />;
}

/** The view "persona-detail". */
export function PersonaScreen({ personaId }: { personaId: string }) {
  return <PersonaDetailView personaId={personaId} importControl={<ImportControl personaId={personaId} />} />;
}
