/*
 * Where the shell hands failures for reporting. The page's error reporter installs
 * its captureException here when it is created (errorReporting.ts); until then, and
 * in tests that install their own, reports go only where they were installed.
 */

export type ReportLevel = "fatal" | "error" | "warn";

export type CaptureException = (error: unknown, metadata: Record<string, unknown>, level: ReportLevel) => void;

let installed: CaptureException | null = null;

/** Installs the reporter's capture function; null removes it. */
export function setCaptureException(capture: CaptureException | null): void {
  installed = capture;
}

const decided = new WeakSet<object>();

/**
 * Marks a failure whose owner has already decided whether it is reported (and reported it, or
 * kept it back on purpose): the data cache's general hooks then leave it alone.
 */
export function markReportDecided(error: unknown): void {
  if (typeof error === "object" && error !== null) decided.add(error);
}

export function isReportDecided(error: unknown): boolean {
  return typeof error === "object" && error !== null && decided.has(error);
}

/** Reports one failure. Never throws: a failing reporter loses that one report. */
export function captureException(error: unknown, metadata: Record<string, unknown> = {}, level: ReportLevel = "error"): void {
  try {
    installed?.(error, metadata, level);
  } catch {
    // Reporting must never turn one failure into two.
  }
}
