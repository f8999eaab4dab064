// Cached reads and writes of prompt chunks. Every chunk read lives under the key family
// "prompt-chunks" (the tag catalogue and co-occurrence reads included), and every chunk write
// invalidates the whole family, so image, persona and library lists and the tag aggregates
// refresh together.
import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import {
  commands,
  unwrapCommandResult,
  type CooccurringTagEntry,
  type NewPromptChunk,
  type PromptChunk,
  type TagCatalogEntry,
} from "../ipc";

export const PROMPT_CHUNKS_KEY = "prompt-chunks";

export const promptChunkKeys = {
  family: [PROMPT_CHUNKS_KEY] as const,
  byImage: (sourceImageId: string) => [PROMPT_CHUNKS_KEY, sourceImageId] as const,
  byPersona: (personaId: string) => [PROMPT_CHUNKS_KEY, "by-persona", personaId] as const,
  allVault: [PROMPT_CHUNKS_KEY, "all-vault"] as const,
  tagCatalog: (personaId: string | null) => [PROMPT_CHUNKS_KEY, "tag-catalog", personaId] as const,
  cooccurring: (tagKey: string, personaId: string | null) => [PROMPT_CHUNKS_KEY, "cooccurring", tagKey, personaId] as const,
  personaTagFrequencies: (personaId: string) => [PROMPT_CHUNKS_KEY, "persona-tag-frequencies", personaId] as const,
};

/** Marks every cached chunk read stale and refetches the ones on screen. */
export function invalidatePromptChunks(queryClient: QueryClient): Promise<void> {
  return queryClient.invalidateQueries({ queryKey: promptChunkKeys.family });
}

/** The live chunks of one image, oldest first; idle while the id is empty. */
export function usePromptChunks(sourceImageId: string) {
  return useQuery<PromptChunk[]>({
    queryKey: promptChunkKeys.byImage(sourceImageId),
    queryFn: async () => unwrapCommandResult(await commands.listPromptChunks(sourceImageId)),
    enabled: Boolean(sourceImageId),
  });
}

/** The live chunks of a persona's images; idle while the id is empty or not enabled. */
export function usePersonaPromptChunks(personaId: string, enabled = true) {
  return useQuery<PromptChunk[]>({
    queryKey: promptChunkKeys.byPersona(personaId),
    queryFn: async () => unwrapCommandResult(await commands.listPromptChunksByPersona(personaId)),
    enabled: enabled && Boolean(personaId),
  });
}

/** Every live chunk of the library, newest first; idle while not enabled. */
export function useAllPromptChunks(enabled = true) {
  return useQuery<PromptChunk[]>({
    queryKey: promptChunkKeys.allVault,
    queryFn: async () => unwrapCommandResult(await commands.listAllPromptChunks()),
    enabled,
  });
}

/**
 * Every tag of the scope (the library for null) with the number of live chunks that carry it,
 * in the casing and category of its first chunk in the whole library; idle while not enabled.
 */
export function useTagCatalog(personaId: string | null, enabled = true) {
  return useQuery<TagCatalogEntry[]>({
    queryKey: promptChunkKeys.tagCatalog(personaId),
    queryFn: async () => unwrapCommandResult(await commands.getTagCatalog(personaId)),
    enabled,
  });
}

/** The tags found most often on the images of one tag, up to `limit`; idle while no tag is given. */
export function useCooccurringTags(tagKey: string | null, personaId: string | null, limit = 8) {
  return useQuery<CooccurringTagEntry[]>({
    queryKey: promptChunkKeys.cooccurring(tagKey ?? "", personaId),
    queryFn: async () => unwrapCommandResult(await commands.getCooccurringTags(tagKey ?? "", personaId, limit)),
    enabled: tagKey !== null,
  });
}

/**
 * A persona's tags as its chunk list counts them: each with the number of its chunks that carry
 * it, in the casing and category of the first of them; idle while the id is null.
 */
export function usePersonaTagFrequencies(personaId: string | null) {
  return useQuery<TagCatalogEntry[]>({
    queryKey: promptChunkKeys.personaTagFrequencies(personaId ?? ""),
    queryFn: async () => unwrapCommandResult(await commands.getPersonaTagFrequencies(personaId ?? "")),
    enabled: personaId !== null,
  });
}

// A chunk write that, once it succeeded, invalidates the family; a failed write leaves the
// cache alone.
function useChunkMutation<Input, Output>(write: (input: Input) => Promise<Output>) {
  const queryClient = useQueryClient();
  return useMutation<Output, Error, Input>({
    mutationFn: write,
    onSuccess: () => invalidatePromptChunks(queryClient),
  });
}

export function useUpdatePromptChunk() {
  return useChunkMutation(async ({ id, textEn }: { id: string; textEn: string }) =>
    unwrapCommandResult(await commands.updatePromptChunk(id, textEn)),
  );
}

export function useCreatePromptChunk(sourceImageId: string) {
  return useChunkMutation(async (input: NewPromptChunk) => unwrapCommandResult(await commands.createPromptChunk(sourceImageId, input)));
}

export function useDeletePromptChunk() {
  return useChunkMutation(async (id: string) => unwrapCommandResult(await commands.deletePromptChunk(id)));
}
