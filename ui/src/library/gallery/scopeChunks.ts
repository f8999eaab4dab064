import { useAllPromptChunks, usePersonaPromptChunks } from "../../analysis/promptChunkQueries";
import type { PromptChunk } from "../../ipc/bindings";

export /** The scope's chunks, read only while `enabled`. */
function useScopeChunks(personaId: string | null, enabled: boolean): readonly PromptChunk[] | undefined {
  const all = useAllPromptChunks(enabled && personaId === null).data;
  const persona = usePersonaPromptChunks(personaId ?? "", enabled && personaId !== null).data;
  return personaId === null ? all : persona;
}
