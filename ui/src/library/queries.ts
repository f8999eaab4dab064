// The library's data-cache entries that the window frame and the root rely on.
import { useQuery, type QueryClient } from "@tanstack/react-query";
import type { Persona } from "../ipc/bindings";
import { commands, unwrapCommandResult } from "../ipc/client";

export const PERSONAS_QUERY_KEY = ["personas"] as const;

/** The live personas, newest first; empty while loading and after a failure. */
export function usePersonas(): Persona[] {
  const { data } = useQuery({
    queryKey: PERSONAS_QUERY_KEY,
    queryFn: async () => unwrapCommandResult(await commands.listPersonas()),
    // Refreshed by the persona changes themselves, never by age.
    staleTime: Infinity,
    gcTime: Infinity,
  });
  return data ?? EMPTY;
}

const EMPTY: Persona[] = [];

/** Every image list, search, detail and mapping is read again where it is shown. */
export function invalidateImageQueries(queryClient: QueryClient): Promise<void> {
  return queryClient.invalidateQueries({
    predicate: (query) => {
      const head = query.queryKey[0];
      return head === "source-images" || head === "persona-source-image-mappings";
    },
  });
}
