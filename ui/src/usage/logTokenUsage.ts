// Records one model call's tokens without making the caller wait; a lost record is only logged.
import type { QueryClient } from "@tanstack/react-query";
import { commands, unwrapCommandResult, type NewTokenUsageLog } from "../ipc";

/** The key family of every usage read. */
export const TOKEN_USAGE_KEY = "token-usage";

const MAX_STORED_COUNT = 4_294_967_295;

/**
 * A count as the store keeps it: a whole number from 0 to 2^32-1. A server's count outside that
 * (a -1 for "not counted", an overflow) is unknown and stored as 0, so the call is still recorded.
 */
export function storableCount(value: number): number {
  const whole = Math.round(value);
  return Number.isFinite(whole) && whole >= 0 && whole <= MAX_STORED_COUNT ? whole : 0;
}

/**
 * Sends the record in the background and returns at once. On success every usage read is
 * refreshed; a failure is only a console warning, and the record is not retried.
 */
export function logTokenUsage(queryClient: QueryClient, log: NewTokenUsageLog): void {
  // Started from a settled promise, so not even a synchronous fault of the transport reaches the caller.
  void Promise.resolve()
    .then(() =>
      commands.recordTokenUsage({
        ...log,
        promptTokens: storableCount(log.promptTokens),
        completionTokens: storableCount(log.completionTokens),
        totalTokens: storableCount(log.totalTokens),
        durationMs: log.durationMs === null ? null : storableCount(log.durationMs),
      }),
    )
    .then(unwrapCommandResult)
    .then(() => queryClient.invalidateQueries({ queryKey: [TOKEN_USAGE_KEY] }))
    .catch((error: unknown) => console.warn("Failed to record token usage:", error));
}
