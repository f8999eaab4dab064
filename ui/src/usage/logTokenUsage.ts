// Records one model call's tokens without making the caller wait; a lost record is only logged.
import type { QueryClient } from "@tanstack/react-query";
import { commands, unwrapCommandResult, type NewTokenUsageLog } from "../ipc";

/** The key family of every usage read. */
export const TOKEN_USAGE_KEY = "token-usage";

/**
 * Sends the record in the background and returns at once. On success every usage read is
 * refreshed; a failure is only a console warning, and the record is not retried.
 */
export function logTokenUsage(queryClient: QueryClient, log: NewTokenUsageLog): void {
  // Started from a settled promise, so not even a synchronous fault of the transport reaches the caller.
  void Promise.resolve()
    .then(() => commands.recordTokenUsage(log))
    .then(unwrapCommandResult)
    .then(() => queryClient.invalidateQueries({ queryKey: [TOKEN_USAGE_KEY] }))
    .catch((error: unknown) => console.warn("Failed to record token usage:", error));
}
