// Before a push: what it would send, whether the drive has room, and how long it should take,
// from an upload speed the engine learns from its own uploads.
import type { SyncLocalSummary } from "../../ipc/bindings";
import type { DriveQuota } from "../drive/driveClient";
import { classifySyncError } from "../run/errorClasses";

export interface SyncThroughput {
  bytesPerSecond: number;
  secondsPerFile: number;
  measured: boolean;
}

export const DEFAULT_THROUGHPUT: SyncThroughput = Object.freeze({ bytesPerSecond: 1_500_000, secondsPerFile: 0.5, measured: false });

const MIN_SAMPLES = 3;
const MIN_REGRESSION_SAMPLES = 5;
const MIN_SIZE_VARIATION = 0.25;
const SMALL_UPLOAD_BYTES = 262_144;
const MIN_SECONDS_PER_REQUEST = 0.02;
const MIN_SECONDS_PER_BYTE = 1e-9;

export type SyncPreflightStatus = "nothing_to_sync" | "quota_unknown" | "insufficient_storage" | "ready";

export interface SyncPreflightReport {
  status: SyncPreflightStatus;
  totalBytes: number;
  totalFileCount: number;
  pendingBytes: number;
  pendingFileCount: number;
  missingFileCount: number;
  quota: DriveQuota | null;
  quotaIssue: null | "lookup_failed" | "no_limit";
  driveFreeBytes: number | null;
  shortfallBytes: number;
  estimatedSeconds: number;
  estimateIsRough: boolean;
}

export class InsufficientStorageError extends Error {
  override name = "InsufficientStorageError";
  readonly code = "INSUFFICIENT_STORAGE";
  constructor(readonly report: SyncPreflightReport) {
    super(
      `Not enough free space on the drive: this sync needs ${report.pendingBytes} bytes but only ${report.driveFreeBytes} are free (${report.shortfallBytes} short).`,
    );
  }
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function estimateSyncSeconds(pendingBytes: number, pendingFiles: number, throughput: SyncThroughput): number {
  if (pendingBytes <= 0 && pendingFiles <= 0) return 0;
  return Math.ceil(pendingBytes / throughput.bytesPerSecond + pendingFiles * throughput.secondsPerFile);
}

export function evaluatePreflight(summary: SyncLocalSummary, quota: DriveQuota | null, throughput: SyncThroughput): SyncPreflightReport {
  const count = (value: unknown) => (finite(value) ? value : 0);
  const pendingBytes = count(summary.pendingBytes);
  const pendingFileCount = count(summary.pendingFileCount);
  const driveFreeBytes = quota && finite(quota.freeBytes) ? quota.freeBytes : null;
  const report: SyncPreflightReport = {
    status: "ready",
    totalBytes: count(summary.totalBytes),
    totalFileCount: count(summary.totalFileCount),
    pendingBytes,
    pendingFileCount,
    missingFileCount: count(summary.missingFileCount),
    quota,
    quotaIssue: null,
    driveFreeBytes,
    shortfallBytes: 0,
    estimatedSeconds: estimateSyncSeconds(pendingBytes, pendingFileCount, throughput),
    estimateIsRough: !throughput.measured,
  };
  if (pendingFileCount === 0) report.status = "nothing_to_sync";
  else if (!quota) Object.assign(report, { status: "quota_unknown", quotaIssue: "lookup_failed" });
  else if (driveFreeBytes === null) Object.assign(report, { status: "quota_unknown", quotaIssue: "no_limit" });
  else if (pendingBytes > driveFreeBytes)
    Object.assign(report, { status: "insufficient_storage", shortfallBytes: pendingBytes - driveFreeBytes });
  return report;
}

export async function runPreflight(sources: {
  getLocalSummary: () => Promise<SyncLocalSummary>;
  getQuota: () => Promise<DriveQuota>;
  getThroughput: () => Promise<SyncThroughput>;
}): Promise<SyncPreflightReport> {
  const [summary, quota, throughput] = await Promise.all([
    sources.getLocalSummary(),
    // A drive that refused the sign-in cannot be synced with at all: that is the pre-flight's answer.
    sources.getQuota().catch((error: unknown) => {
      if (classifySyncError(error) === "auth") throw error;
      return null;
    }),
    sources.getThroughput(),
  ]);
  return evaluatePreflight(summary, quota, throughput);
}

export function assertPreflightFits(report: SyncPreflightReport): void {
  if (report.status === "insufficient_storage") throw new InsufficientStorageError(report);
}

export function canStartAfterPreflight(report: SyncPreflightReport): boolean {
  return report.status !== "insufficient_storage";
}

export function readThroughput(stored: string | null): SyncThroughput {
  if (stored === null) return DEFAULT_THROUGHPUT;
  try {
    const value = JSON.parse(stored) as { bytesPerSecond?: unknown; secondsPerFile?: unknown } | null;
    const { bytesPerSecond, secondsPerFile } = value ?? {};
    if (finite(bytesPerSecond) && finite(secondsPerFile) && bytesPerSecond > 0 && secondsPerFile >= 0) {
      return { bytesPerSecond, secondsPerFile, measured: true };
    }
  } catch {
    // Unreadable: the default.
  }
  return DEFAULT_THROUGHPUT;
}

export function storeThroughput(throughput: SyncThroughput): string {
  return JSON.stringify({ bytesPerSecond: throughput.bytesPerSecond, secondsPerFile: throughput.secondsPerFile });
}

export function learnThroughput(
  samples: readonly { bytes: number; seconds: number }[],
  concurrency: number,
  prior: SyncThroughput,
): SyncThroughput | undefined {
  const usable = samples.filter((s) => finite(s.bytes) && finite(s.seconds) && s.bytes >= 0 && s.seconds > 0);
  const n = usable.length;
  if (n < MIN_SAMPLES) return undefined;
  const k = Math.min(n, Math.max(1, Math.trunc(finite(concurrency) ? concurrency : 1)));
  const mean = (f: (s: { bytes: number; seconds: number }) => number) => usable.reduce((sum, s) => sum + f(s), 0) / n;
  const B = mean((s) => s.bytes);
  const S = mean((s) => s.seconds);
  const V = mean((s) => (s.bytes - B) ** 2);
  const cv = B === 0 ? 0 : Math.sqrt(V) / B;
  let perRequest: number | null = null;
  let perByte: number | null = null;
  if (n >= MIN_REGRESSION_SAMPLES && cv >= MIN_SIZE_VARIATION) {
    const slope = mean((s) => (s.bytes - B) * (s.seconds - S)) / V;
    const intercept = S - slope * B;
    if (slope > 0 && intercept >= MIN_SECONDS_PER_REQUEST) {
      perRequest = intercept;
      perByte = slope;
    }
  }
  if (perRequest === null || perByte === null) {
    if (B < SMALL_UPLOAD_BYTES) {
      perRequest = S;
      perByte = k / prior.bytesPerSecond;
    } else {
      perRequest = Math.min(prior.secondsPerFile * k, S / 2);
      perByte = (S - perRequest) / B;
    }
  }
  perRequest = Math.max(MIN_SECONDS_PER_REQUEST, perRequest);
  perByte = Math.max(MIN_SECONDS_PER_BYTE, perByte);
  return { bytesPerSecond: k / perByte, secondsPerFile: perRequest / k, measured: true };
}

export function blendThroughput(prior: SyncThroughput, learned: SyncThroughput): SyncThroughput {
  if (!prior.measured) return learned;
  return {
    bytesPerSecond: (prior.bytesPerSecond + learned.bytesPerSecond) / 2,
    secondsPerFile: (prior.secondsPerFile + learned.secondsPerFile) / 2,
    measured: true,
  };
}

export async function learnFromUpload(
  outcome: { samples: readonly { bytes: number; seconds: number }[] },
  concurrency: number,
  setting: { load: () => Promise<string | null>; save: (text: string) => Promise<void> },
): Promise<void> {
  try {
    const prior = readThroughput(await setting.load());
    const learned = learnThroughput(outcome.samples, concurrency, prior);
    if (learned) await setting.save(storeThroughput(blendThroughput(prior, learned)));
  } catch {
    // Learning the speed never fails a run.
  }
}
