// The page's one data cache. Its one default of its own is the network mode: the cache's
// standard mode pauses every query and mutation while the window says it is offline, but the
// app's own back end is on this machine, so an edit made with the network down must still be
// saved. Calls to outside services refuse on their own (network.ts). The cache's standard
// retries, staleness and garbage collection hold for every query that sets none.
import { MutationCache, QueryCache, QueryClient, notifyManager } from "@tanstack/react-query";
import { timeStageWithRender } from "../stageTiming";
import { captureException, isReportDecided } from "./errors/reportException";
import { isLocalMutationKey, notifyLocalChange } from "./localChange";

/** The first element of a key when it is a text. */
export function keyScope(key: readonly unknown[] | undefined): string | undefined {
  const head = key?.[0];
  return typeof head === "string" ? head : undefined;
}

function metadata(source: "query" | "mutation", key: readonly unknown[] | undefined): Record<string, unknown> {
  const scope = keyScope(key);
  return scope === undefined ? { source } : { source, scope };
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: { queries: { networkMode: "always" }, mutations: { networkMode: "always" } },
    queryCache: new QueryCache({
      onError: (error, query) => {
        if (!isReportDecided(error)) captureException(error, metadata("query", query.queryKey));
      },
    }),
    mutationCache: new MutationCache({
      // A failure its area has already reported, or keeps from reports on purpose, goes no further.
      onError: (error, _variables, _context, mutation) => {
        if (!isReportDecided(error)) captureException(error, metadata("mutation", mutation.options.mutationKey));
      },
      onSuccess: (_data, _variables, _context, mutation) => {
        if (isLocalMutationKey(mutation.options.mutationKey)) notifyLocalChange();
      },
    }),
  });
}

export const queryClient = createQueryClient();

// The cache's notices go out in a task of their own, as by default; a bench can time them.
notifyManager.setScheduler((notify) => setTimeout(() => timeStageWithRender("query results", notify), 0));
