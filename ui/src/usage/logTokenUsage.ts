// Records one model call's tokens without making the caller wait; a lost record is only logged.
import type { QueryClient } from "@tanstack/react-query";
import { commands, unwrapCommandResult, type NewTokenUsageLog } from "../ipc";

export const TOKEN_USAGE_QUERY_SCOPE = "token-usage";

export function logTokenUsage(queryClient: QueryClient, log: NewTokenUsageLog): void {
  void commands
    .recordTokenUsage(log)
    .then(unwrapCommandResult)
    .then(() => queryClient.invalidateQueries({ queryKey: [TOKEN_USAGE_QUERY_SCOPE] }))
    .catch((error: unknown) => console.warn("Failed to record token usage:", error));
}
