// The library's data layer: every read and change of images, personas and mappings goes
// through these hooks. Image reads live under the key family "source-images" and mapping reads
// under "persona-source-image-mappings"; every image or mapping change invalidates both, so
// whatever list, page or detail is on screen reloads.
import { useInfiniteQuery, useMutation, useQuery, useQueryClient, type InfiniteData, type QueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef } from "react";
import type {
  Persona,
  PersonaSourceImageMapping,
  SourceImage,
  SourceImageDeleteImpact,
  VaultSearchInput,
  VaultSearchPage,
} from "../ipc/bindings";
import type { UiTexts } from "../i18n";
import { commands, unwrapCommandResult } from "../ipc/client";
import { coalescedPer } from "./coalesce";

export const SOURCE_IMAGES_KEY = "source-images";
export const MAPPINGS_KEY = "persona-source-image-mappings";
export const PERSONAS_QUERY_KEY = ["personas"] as const;

export const sourceImageKeys = {
  family: [SOURCE_IMAGES_KEY] as const,
  byPersona: (personaId: string) => [SOURCE_IMAGES_KEY, personaId] as const,
  allVault: [SOURCE_IMAGES_KEY, "all-vault"] as const,
  unmapped: [SOURCE_IMAGES_KEY, "unmapped"] as const,
  detail: (id: string) => [SOURCE_IMAGES_KEY, "detail", id] as const,
  deleteImpact: (id: string) => ["source-image-delete-impact", id] as const,
};

export const mappingKeys = {
  family: [MAPPINGS_KEY] as const,
  byImage: (sourceImageId: string) => [MAPPINGS_KEY, sourceImageId] as const,
  all: [MAPPINGS_KEY, "all"] as const,
};

/**
 * How soon after a reload a burst of changes reloads again. A batch of imports or analyses then
 * redraws the galleries a few times a second, not after every image; a lone change still reloads
 * at once.
 */
export const RELOAD_GAP_MS = 400;

/**
 * Every image list, search page, detail and mapping list is read again where it is shown. Calls
 * during a reload share the next one: a batch of imports does not restart the gallery's pages
 * once per image.
 */
export const invalidateAllImageViews: (queryClient: QueryClient) => Promise<void> = coalescedPer(
  (queryClient: QueryClient) =>
    queryClient.invalidateQueries({
      predicate: (query) => {
        const head = query.queryKey[0];
        return head === SOURCE_IMAGES_KEY || head === MAPPINGS_KEY;
      },
    }),
  RELOAD_GAP_MS,
);

// ---- Gallery filters and the search request ------------------------------------------------

export type MatchMode = "AND" | "OR";

/** What a gallery hands the search: its scope and the shared filter state. */
export interface GalleryFilters {
  personaId: string | null;
  unmappedOnly: boolean;
  tags: readonly string[];
  matchMode: MatchMode;
  query: string;
  subjectTypes: readonly string[];
}

export const VAULT_SEARCH_PAGE_SIZE = 100;
export const GALLERY_PAGE_SIZE = 24;

/** Trimmed, lower-cased, empty ones dropped, the first of equal ones kept, in order. */
export function normalizeTagKeys(tags: readonly string[]): string[] {
  const seen = new Set<string>();
  const keys: string[] = [];
  for (const tag of tags) {
    const key = tag.trim().toLowerCase();
    if (key === "" || seen.has(key)) continue;
    seen.add(key);
    keys.push(key);
  }
  return keys;
}

/** The query as typed when it holds anything but white space, else none. */
function committedQuery(query: string): string | null {
  return query.trim() === "" ? null : query;
}

/** The search request of one page. */
export function vaultSearchInput(filters: GalleryFilters, cursor: string | null, limit: number): VaultSearchInput {
  return {
    personaId: filters.personaId,
    unmappedOnly: filters.unmappedOnly,
    tags: normalizeTagKeys(filters.tags),
    matchMode: filters.matchMode,
    query: committedQuery(filters.query),
    subjectTypes: [...filters.subjectTypes],
    cursor,
    limit,
  };
}

/** One entry per distinct request, so returning to earlier filters finds their pages. */
export function vaultSearchKey(filters: GalleryFilters, pageSize: number) {
  return [
    SOURCE_IMAGES_KEY,
    "search",
    filters.personaId,
    filters.unmappedOnly,
    normalizeTagKeys(filters.tags).sort(),
    filters.matchMode,
    committedQuery(filters.query),
    [...filters.subjectTypes].sort(),
    pageSize,
  ] as const;
}

export interface FlattenedVaultPages {
  items: SourceImage[];
  tagsByImage: Map<string, string[]>;
}

/** The images of the loaded pages in page order, and their tags from every page. */
export function flattenVaultPages(pages: readonly VaultSearchPage[]): FlattenedVaultPages {
  const items: SourceImage[] = [];
  const tagsByImage = new Map<string, string[]>();
  for (const page of pages) {
    items.push(...page.items);
    for (const [id, tags] of Object.entries(page.tagsByImageId)) tagsByImage.set(id, tags);
  }
  return { items, tagsByImage };
}

/** The paged search, each page requested with the cursor of the one before. */
export function useVaultSearchQuery(filters: GalleryFilters, pageSize: number = VAULT_SEARCH_PAGE_SIZE) {
  return useInfiniteQuery<VaultSearchPage, Error, InfiniteData<VaultSearchPage, string | null>, readonly unknown[], string | null>({
    queryKey: vaultSearchKey(filters, pageSize),
    queryFn: async ({ pageParam }) =>
      unwrapCommandResult(await commands.searchVaultImagesPaginated(vaultSearchInput(filters, pageParam, pageSize))),
    initialPageParam: null,
    getNextPageParam: (last) => last.nextCursor ?? undefined,
  });
}

export interface VaultSearch {
  items: SourceImage[];
  tagsByImage: Map<string, string[]>;
  totalCount: number;
  /** Another page exists and the last attempt to fetch one did not fail. */
  hasMore: boolean;
  isLoadingMore: boolean;
  /** Does nothing while a page is being fetched or when there is none. */
  fetchNextPage: () => void;
  isLoading: boolean;
  isError: boolean;
  error: Error | null;
}

const NO_PAGES: VaultSearchPage[] = [];

/**
 * The images of the loaded pages, and after them those shown before that a reload pushed out:
 * a reload fetches as many pages as there were, so images added at the head push the last loaded
 * ones past them. While more pages exist those stay, until the next page brings them.
 */
export function keepLoadedTail(fresh: FlattenedVaultPages, shown: FlattenedVaultPages | null, hasMore: boolean): FlattenedVaultPages {
  if (!shown || !hasMore) return fresh;
  const present = new Set(fresh.items.map((image) => image.id));
  // Only what came after the last image still loaded: one gone from in between is gone for good.
  let last = shown.items.length - 1;
  while (last >= 0 && !present.has(shown.items[last]!.id)) last -= 1;
  const tail = shown.items.slice(last + 1);
  if (tail.length === 0) return fresh;
  const tagsByImage = new Map(fresh.tagsByImage);
  for (const image of tail) {
    const tags = shown.tagsByImage.get(image.id);
    if (tags) tagsByImage.set(image.id, tags);
  }
  return { items: [...fresh.items, ...tail], tagsByImage };
}

/** The galleries' view of the search: pages of 24, flattened. */
export function useVaultSearch(filters: GalleryFilters): VaultSearch {
  const query = useVaultSearchQuery(filters, GALLERY_PAGE_SIZE);
  const pages = query.data?.pages ?? NO_PAGES;
  const canFetch = query.hasNextPage && !query.isFetchNextPageError;
  const { fetchNextPage: fetchNext, hasNextPage } = query;
  // What was shown for these filters last: a reload never shortens it while pages remain.
  const key = JSON.stringify(vaultSearchKey(filters, GALLERY_PAGE_SIZE));
  const shown = useRef<{ key: string; pages: FlattenedVaultPages } | null>(null);
  const fresh = useMemo(() => flattenVaultPages(pages), [pages]);
  const before = shown.current?.key === key ? shown.current.pages : null;
  const { items, tagsByImage } = useMemo(() => keepLoadedTail(fresh, before, canFetch), [fresh, before, canFetch]);
  const shortOf = items.length - fresh.items.length;
  useEffect(() => {
    shown.current = { key, pages: { items, tagsByImage } };
  }, [key, items, tagsByImage]);
  // Without cancelling a fetch under way, a second ask joins the one running. Kept across renders
  // so that the grid, which renders only on a change of what it is given, is not drawn again.
  const fetchNextPage = useCallback(() => {
    if (hasNextPage) void fetchNext({ cancelRefetch: false });
  }, [hasNextPage, fetchNext]);
  // The images kept from before come with the next page.
  const fetching = query.isFetching;
  useEffect(() => {
    if (shortOf > 0 && !fetching) void fetchNext({ cancelRefetch: false });
  }, [shortOf, fetching, fetchNext]);
  return {
    items,
    tagsByImage,
    totalCount: pages[0]?.totalCount ?? 0,
    hasMore: canFetch,
    isLoadingMore: query.isFetchingNextPage,
    fetchNextPage,
    isLoading: query.isLoading,
    isError: query.isError,
    error: query.error,
  };
}

// ---- Image lists, detail and changes -------------------------------------------------------

/** One persona's images; idle while the id is empty. */
export function usePersonaSourceImages(personaId: string) {
  return useQuery<SourceImage[]>({
    queryKey: sourceImageKeys.byPersona(personaId),
    queryFn: async () => unwrapCommandResult(await commands.listSourceImages(personaId)),
    enabled: personaId !== "",
  });
}

export function useAllSourceImages() {
  return useQuery<SourceImage[]>({
    queryKey: sourceImageKeys.allVault,
    queryFn: async () => unwrapCommandResult(await commands.listAllSourceImages()),
  });
}

export function useUnmappedSourceImages() {
  return useQuery<SourceImage[]>({
    queryKey: sourceImageKeys.unmapped,
    queryFn: async () => unwrapCommandResult(await commands.listUnmappedSourceImages()),
  });
}

/** One image, or null when it is missing or deleted. */
export function useSourceImage(id: string) {
  return useQuery<SourceImage | null>({
    queryKey: sourceImageKeys.detail(id),
    queryFn: async () => unwrapCommandResult(await commands.getSourceImage(id)),
    enabled: id !== "",
  });
}

/** What a full delete takes with it; fetched only while the delete dialog asks. */
export function useSourceImageDeleteImpact(id: string, enabled: boolean) {
  return useQuery<SourceImageDeleteImpact>({
    queryKey: sourceImageKeys.deleteImpact(id),
    queryFn: async () => unwrapCommandResult(await commands.getSourceImageDeleteImpact(id)),
    enabled: enabled && id !== "",
  });
}

/** A change of images or mappings; once it succeeded, every image view reloads. */
function useImageMutation<Input, Output>(mutationKey: readonly string[], write: (input: Input) => Promise<Output>) {
  const queryClient = useQueryClient();
  return useMutation<Output, Error, Input>({
    mutationKey,
    mutationFn: write,
    onSuccess: () => invalidateAllImageViews(queryClient),
  });
}

export function useRenameSourceImage() {
  return useImageMutation([SOURCE_IMAGES_KEY, "rename"], async ({ id, newName }: { id: string; newName: string }) =>
    unwrapCommandResult(await commands.updateSourceImage(id, newName, null)),
  );
}

/** The user's own choice of subject type; null clears it. */
export function useSetSubjectType() {
  return useImageMutation([SOURCE_IMAGES_KEY, "subject-type"], async ({ id, subjectType }: { id: string; subjectType: string | null }) =>
    unwrapCommandResult(await commands.updateSourceImageSubjectType(id, subjectType, "manual")),
  );
}

export function useDeleteSourceImage() {
  return useImageMutation([SOURCE_IMAGES_KEY, "delete"], async (id: string) => unwrapCommandResult(await commands.deleteSourceImage(id)));
}

// ---- Personas ------------------------------------------------------------------------------

/** The live personas, newest first; empty while loading and after a failure. */
export function usePersonas(): Persona[] {
  const { data } = useQuery({
    queryKey: PERSONAS_QUERY_KEY,
    queryFn: async () => unwrapCommandResult(await commands.listPersonas()),
    // Refreshed by the persona changes themselves, never by age.
    staleTime: Infinity,
    gcTime: Infinity,
  });
  return data ?? NO_PERSONAS;
}

const NO_PERSONAS: Persona[] = [];

export interface PersonaFields {
  name: string;
  description: string | null;
  targetCategories: string[] | null;
  icon: string | null;
}

function usePersonaMutation<Input, Output>(name: string, write: (input: Input) => Promise<Output>) {
  const queryClient = useQueryClient();
  return useMutation<Output, Error, Input>({
    mutationKey: ["personas", name],
    mutationFn: write,
    onSuccess: () => queryClient.invalidateQueries({ queryKey: PERSONAS_QUERY_KEY }),
  });
}

/** Answers the new persona. */
export function useCreatePersona() {
  return usePersonaMutation("create", async ({ name, description, targetCategories, icon }: PersonaFields) =>
    unwrapCommandResult(await commands.createPersona(name, description, targetCategories, icon)),
  );
}

/** Absent fields keep their stored value, except the categories: none means every category. */
export function useUpdatePersona() {
  return usePersonaMutation("update", async ({ id, name, description, targetCategories, icon }: { id: string } & Partial<PersonaFields>) =>
    unwrapCommandResult(await commands.updatePersona(id, name ?? null, description ?? null, targetCategories ?? [], icon ?? null)),
  );
}

export function useDeletePersona() {
  return usePersonaMutation("delete", async (id: string) => unwrapCommandResult(await commands.deletePersona(id)));
}

// ---- Persona-image mappings ----------------------------------------------------------------

/** The live mappings of one image; runs only while enabled. */
export function usePersonaMappingsForImage(sourceImageId: string, enabled: boolean) {
  return useQuery<PersonaSourceImageMapping[]>({
    queryKey: mappingKeys.byImage(sourceImageId),
    queryFn: async () => unwrapCommandResult(await commands.listPersonaSourceImageMappingsByImage(sourceImageId)),
    enabled: enabled && sourceImageId !== "",
  });
}

/** Every live mapping in one call, read again only after an invalidation. */
export function useAllPersonaMappings() {
  return useQuery<PersonaSourceImageMapping[]>({
    queryKey: mappingKeys.all,
    queryFn: async () => unwrapCommandResult(await commands.listAllPersonaSourceImageMappings()),
    staleTime: Infinity,
    gcTime: Infinity,
  });
}

export interface PersonaImagePair {
  personaId: string;
  sourceImageId: string;
}

export function useAttachPersonaToImage() {
  return useImageMutation([MAPPINGS_KEY, "attach"], async ({ personaId, sourceImageId }: PersonaImagePair) =>
    unwrapCommandResult(await commands.createPersonaSourceImageMapping(personaId, sourceImageId)),
  );
}

export function useDetachPersonaFromImage() {
  return useImageMutation([MAPPINGS_KEY, "detach"], async ({ personaId, sourceImageId }: PersonaImagePair) =>
    unwrapCommandResult(await commands.detachPersonaSourceImageMapping(personaId, sourceImageId)),
  );
}

/**
 * The names of each image's personas, in mapping order. A mapping whose persona is not in the
 * list (deleted, or not known yet) is skipped, so a deleted persona's name goes at once.
 */
export function linkedPersonaNamesByImage(
  mappings: readonly PersonaSourceImageMapping[],
  personas: readonly Persona[],
): Map<string, string[]> {
  const byId = new Map(personas.map((persona) => [persona.id, persona]));
  const names = new Map<string, string[]>();
  for (const mapping of mappings) {
    const persona = byId.get(mapping.personaId);
    if (!persona) continue;
    const list = names.get(mapping.sourceImageId);
    if (list) list.push(persona.name);
    else names.set(mapping.sourceImageId, [persona.name]);
  }
  return names;
}

// ---- Subject types -------------------------------------------------------------------------

export const UNCLASSIFIED = "UNCLASSIFIED";

/** The filter chips' and the inspector's names of the subject types. */
export const SUBJECT_TYPE_LABELS: Readonly<Record<string, string>> = {
  PHOTO_PERSON: "Photo Person",
  ANIME_PERSON: "Anime",
  ANIMAL_CREATURE: "Creature",
  OBJECT_PRODUCT: "Product",
  SCENERY_ARCH: "Scenery",
  DIGITAL_3D: "Digital 3D",
  TYPOGRAPHY_LOGO: "Graphic",
  [UNCLASSIFIED]: "Unclassified",
};

const SUBJECT_TYPE_LABEL_KEYS: Readonly<Record<string, keyof UiTexts["vault"]["subjectTypes"]>> = {
  PHOTO_PERSON: "photoPerson",
  ANIME_PERSON: "animePerson",
  ANIMAL_CREATURE: "animalCreature",
  OBJECT_PRODUCT: "objectProduct",
  SCENERY_ARCH: "sceneryArch",
  DIGITAL_3D: "digital3d",
  TYPOGRAPHY_LOGO: "typographyLogo",
  [UNCLASSIFIED]: "unclassified",
};

/** A subject type's name in the interface language; none for a type this build does not know. */
export function subjectTypeLabel(t: UiTexts, subjectType: string): string | undefined {
  const key = Object.hasOwn(SUBJECT_TYPE_LABEL_KEYS, subjectType) ? SUBJECT_TYPE_LABEL_KEYS[subjectType] : undefined;
  return key && t.vault.subjectTypes[key];
}
