// A gallery: All Vault, the Inbox, or a persona's own; its filter bar, its grid and its empty states.
import { useCallback, useMemo, useRef } from "react";
import { useT } from "../../i18n";
import type { SourceImage } from "../../ipc/bindings";
import { useCardViewMode } from "../../shell";
import { galleryFilters, useFilterState } from "../filterState";
import { useCancelPendingImport } from "../importRunner";
import {
  cardChromeHeight,
  galleryEntryAspectRatio,
  galleryEntryKey,
  galleryRowHeight,
  keepUnchangedEntries,
  sameOrNext,
  sharpHeightOf,
  type GalleryEntry,
} from "../justifiedLayout";
import { usePendingImports } from "../pendingImports";
import { linkedPersonaNamesByImage, useAllPersonaMappings, usePersonas, useVaultSearch } from "../queries";
import { EmptyVaultState } from "./EmptyVaultState";
import { galleryResetKey } from "./filterChips";
import { useFirstPaint } from "./firstPaint";
import { GalleryFilterBar } from "./GalleryFilterBar";
import { DensityToggle } from "./DensityToggle";
import { useDevicePixelRatio } from "./devicePixelRatio";
import { useGalleryDensity } from "./galleryDensity";
import { GallerySkeleton } from "./GallerySkeleton";
import { JustifiedRowGrid } from "./JustifiedRowGrid";
import { PendingImportCard } from "./PendingImportCard";
import { SourceImageCard } from "./SourceImageCard";

export interface GalleryProps {
  /** "all", "inbox" or the persona id. */
  scope: string;
  personaId: string | null;
  unmappedOnly: boolean;
  images: readonly SourceImage[] | undefined;
}

export function Gallery({ scope, personaId, unmappedOnly, images }: GalleryProps) {
  const filter = useFilterState();
  const search = useVaultSearch(galleryFilters({ personaId, unmappedOnly }, filter));
  const { density, setDensity } = useGalleryDensity();
  const cardViewMode = useCardViewMode();
  const chromeHeight = cardChromeHeight(cardViewMode);
  const { pendingImports } = usePendingImports();
  const cancelPendingImport = useCancelPendingImport();
  // All Vault shows every import, the Inbox those without a persona, a persona its own. An import
  // whose image the loaded pages already hold has its card there: the pending card goes in the
  // same render, so the entries after both keep their places and their cards stay mounted.
  const pendingEntries = useMemo<GalleryEntry[]>(() => {
    const loaded = new Set(search.items.map((image) => image.id));
    return pendingImports
      .filter((pending) => (personaId !== null ? pending.personaId === personaId : !unmappedOnly || !pending.personaId))
      .filter((pending) => pending.imageId === undefined || !loaded.has(pending.imageId))
      .map((pending) => ({ kind: "pending" as const, pending }));
  }, [pendingImports, personaId, unmappedOnly, search.items]);
  const painted = useFirstPaint();
  const personas = usePersonas();
  const mappings = useAllPersonaMappings().data;
  const namesByImage = useMemo(() => linkedPersonaNamesByImage(mappings ?? [], personas), [mappings, personas]);

  // Entries that came back unchanged keep their objects: a reload then redraws only what changed.
  // When none changed, the list itself stays, and the grid does not render.
  const kept = useRef<{ entries: readonly GalleryEntry[]; byKey: ReadonlyMap<string, GalleryEntry> }>({ entries: [], byKey: new Map() });
  const entries = useMemo(() => {
    const next = keepUnchangedEntries(kept.current.byKey, [
      ...pendingEntries,
      ...search.items.map((image) => ({ kind: "image" as const, image, tags: search.tagsByImage.get(image.id) ?? null })),
    ]);
    const shown = sameOrNext(kept.current.entries, next);
    if (shown !== kept.current.entries)
      kept.current = { entries: shown, byKey: new Map(shown.map((entry) => [galleryEntryKey(entry), entry])) };
    return shown;
  }, [pendingEntries, search.items, search.tagsByImage]);

  // Kept across renders: the gallery renders on every fetch's start and end, the grid only when
  // what it shows changes.
  const renderEntry = useCallback(
    (entry: GalleryEntry) =>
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
      ),
    [cancelPendingImport, chromeHeight, namesByImage, cardViewMode, personaId],
  );

  const vaultTexts = useT().vault;
  const filterActive = filter.selectedTags.length > 0 || filter.searchQuery.trim() !== "" || filter.selectedSubjectTypes.length > 0;
  const skeleton = !search.isError && (!painted || (search.isLoading && entries.length === 0));
  const empty = !skeleton && !search.isLoading && search.totalCount === 0 && pendingEntries.length === 0;
  const firstRun = empty && !filterActive && scope !== "inbox";
  const rowHeight = galleryRowHeight(density);
  // No card is drawn taller than its thumbnail's pixels cover on this screen.
  const devicePixelRatio = useDevicePixelRatio();
  const getMaxHeight = useCallback((entry: GalleryEntry) => sharpHeightOf(entry, devicePixelRatio), [devicePixelRatio]);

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
          {filterActive ? vaultTexts.noMatches : vaultTexts.nothingUnlinked}
        </p>
      )}
      {!firstRun && (
        <div style={{ display: "flex", justifyContent: "flex-end", marginBottom: "var(--space-2)" }}>
          <DensityToggle density={density} setDensity={setDensity} />
        </div>
      )}
      {/* The counts say what the grid is given, also for the entries it does not mount. */}
      <div className="gallery-body" data-pending-entries={pendingEntries.length} data-image-entries={search.items.length}>
        {firstRun ? (
          <EmptyVaultState />
        ) : skeleton ? (
          <GallerySkeleton rowHeight={rowHeight} chromeHeight={chromeHeight} />
        ) : (
          <JustifiedRowGrid
            entries={entries}
            getKey={galleryEntryKey}
            getAspectRatio={galleryEntryAspectRatio}
            getMaxHeight={getMaxHeight}
            chromeHeight={chromeHeight}
            targetRowHeight={rowHeight}
            resetKey={galleryResetKey(scope, filter)}
            hasMore={search.hasMore}
            isLoadingMore={search.isLoadingMore}
            onLoadMore={search.fetchNextPage}
            renderEntry={renderEntry}
          />
        )}
      </div>
    </>
  );
}
