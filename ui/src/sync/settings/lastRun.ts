// The provider's latest run request, whoever started it (the card, auto-sync or auto-resume),
// and the card's way of putting an ended one aside.
import { useMutationState } from "@tanstack/react-query";
import { useCallback, useState } from "react";
import type { SyncMode, SyncPreflightReport, SyncRunResult } from "../status/engineSurface";
import { syncRunKey } from "../status/syncControl";

export interface LastRun {
  status: "idle" | "pending" | "success" | "error";
  error: unknown;
  data: SyncRunResult | undefined;
  mode: SyncMode | undefined;
  submittedAt: number;
}

export function useLastRun(provider: string): { lastRun: LastRun | null; resetRun: () => void } {
  const runs = useMutationState({
    filters: { mutationKey: syncRunKey(provider) },
    select: (mutation): LastRun => ({
      status: mutation.state.status,
      error: mutation.state.error,
      data: mutation.state.data as SyncRunResult | undefined,
      mode: mutation.state.variables as SyncMode | undefined,
      submittedAt: mutation.state.submittedAt,
    }),
  });
  const [setAsideAt, setSetAsideAt] = useState(-1);
  const latest = runs.at(-1) ?? null;
  const lastRun = latest && latest.submittedAt > setAsideAt ? latest : null;
  const resetRun = useCallback(() => setSetAsideAt(latest?.submittedAt ?? -1), [latest?.submittedAt]);
  return { lastRun, resetRun };
}

/** The failure's class name, which is how run errors are told apart. */
export const failureName = (run: LastRun | null): string | null =>
  run?.status === "error" ? (run.error instanceof Error ? run.error.name : "Error") : null;

export function storageShortfallReport(run: LastRun | null): SyncPreflightReport | undefined {
  if (failureName(run) !== "InsufficientStorageError") return undefined;
  return (run!.error as { report?: SyncPreflightReport }).report;
}
