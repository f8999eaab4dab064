// The library's screens for the views "all-vault" and "persona-detail". For now each is a
// header with the import control over a plain gallery: the justified grid of the scope's
// pending imports and images, each image drawn as its picture alone.
import { useCallback, useMemo } from "react";
import type { SourceImage } from "../ipc/bindings";
import { convertFileSrc } from "../ipc/transport";
import type { VaultFilter } from "../shell/navigation";
import { galleryFilters, useFilterState } from "./filterState";
import { ImportControl, useCancelPendingImport } from "./importQueue";
import {
  galleryEntryAspectRatio,
  galleryEntryKey,
  galleryRowHeight,
  cardChromeHeight,
  type GalleryEntry,
} from "./justifiedLayout";
import { JustifiedRowGrid, PendingImportCard, useCardViewMode, useGalleryDensity, type EntrySize } from "./JustifiedRowGrid";
import { usePendingImports } from "./pendingImports";
import { usePersonas, useVaultSearch } from "./queries";

interface Scope {
  personaId: string | null;
  unmappedOnly: boolean;
}

function PlainImage({ image, size }: { image: SourceImage; size: EntrySize }) {
  return (
    <img
      src={convertFileSrc(image.thumbnailLocalPath ?? image.imageLocalPath)}
      alt={image.originalName ?? ""}
      loading="lazy"
      decoding="async"
      style={{ display: "block", width: size.width, height: size.imageHeight, objectFit: "cover", borderRadius: "var(--radius-md)" }}
    />
  );
}

function Gallery({ scope }: { scope: Scope }) {
  const filterState = useFilterState();
  const search = useVaultSearch(galleryFilters(scope, filterState));
  const { pendingImports } = usePendingImports();
  const cancel = useCancelPendingImport();
  const { density } = useGalleryDensity();
  const chromeHeight = cardChromeHeight(useCardViewMode());

  const entries = useMemo<GalleryEntry[]>(() => {
    const pending = pendingImports.filter((entry) =>
      scope.personaId ? entry.personaId === scope.personaId : !scope.unmappedOnly || !entry.personaId,
    );
    return [
      ...pending.map((entry): GalleryEntry => ({ kind: "pending", pending: entry })),
      ...search.items.map((image): GalleryEntry => ({ kind: "image", image, tags: search.tagsByImage.get(image.id) ?? null })),
    ];
  }, [pendingImports, search.items, search.tagsByImage, scope.personaId, scope.unmappedOnly]);

  const renderEntry = useCallback(
    (entry: GalleryEntry, size: EntrySize) =>
      entry.kind === "pending" ? (
        <PendingImportCard pending={entry.pending} onCancel={cancel} chromeHeight={chromeHeight} />
      ) : (
        <PlainImage image={entry.image} size={size} />
      ),
    [cancel, chromeHeight],
  );

  const resetKey = [scope.personaId ?? (scope.unmappedOnly ? "inbox" : "all"), filterState.selectedSubjectTypes.join(","), filterState.matchMode, filterState.selectedTags.join(","), filterState.searchQuery].join("|");

  return (
    <JustifiedRowGrid
      entries={entries}
      getKey={galleryEntryKey}
      getAspectRatio={galleryEntryAspectRatio}
      chromeHeight={chromeHeight}
      targetRowHeight={galleryRowHeight(density)}
      renderEntry={renderEntry}
      resetKey={resetKey}
      hasMore={search.hasMore}
      isLoadingMore={search.isLoadingMore}
      onLoadMore={search.fetchNextPage}
    />
  );
}

const headerStyle = { display: "flex", alignItems: "flex-start", justifyContent: "space-between", gap: 16, marginBottom: 16 } as const;

export function VaultScreen({ filter }: { filter: VaultFilter }) {
  const inbox = filter === "inbox";
  return (
    <section aria-label={inbox ? "Inbox" : "All Vault"}>
      <header style={headerStyle}>
        <h1>{inbox ? "Inbox" : "Vault"}</h1>
        <ImportControl />
      </header>
      <Gallery scope={{ personaId: null, unmappedOnly: inbox }} />
    </section>
  );
}

export function PersonaScreen({ personaId }: { personaId: string }) {
  const persona = usePersonas().find((candidate) => candidate.id === personaId);
  return (
    <section aria-label="Persona">
      <header style={headerStyle}>
        {persona ? <h1>{persona.name}</h1> : <span />}
        <ImportControl personaId={personaId} />
      </header>
      <Gallery scope={{ personaId, unmappedOnly: false }} />
    </section>
  );
}
