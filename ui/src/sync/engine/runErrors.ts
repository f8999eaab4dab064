// The ways a sync run ends early; each error's name is its class name, which is what callers test.
import type { SyncErrorClass } from "../run/errorClasses";

export class NeedsUnlockError extends Error {
  override name = "NeedsUnlockError";
  constructor() {
    super("Sync is connected but locked — unlock with your passphrase first.");
  }
}

export class CheckpointWriteError extends Error {
  override name = "CheckpointWriteError";
  readonly errorClass: SyncErrorClass = "fatal";
  constructor(override readonly cause: unknown) {
    super("could not save a sync checkpoint");
  }
}

export interface SyncInterruptedDetails {
  errorClass: SyncErrorClass;
  failedFiles: { path: string; error: unknown; errorClass: SyncErrorClass }[];
  remainingFiles: number;
  doneFiles: number;
  totalFiles: number;
  detail: string;
}

export class SyncInterruptedError extends Error {
  override name = "SyncInterruptedError";
  readonly errorClass: SyncErrorClass;
  readonly failedFiles: SyncInterruptedDetails["failedFiles"];
  readonly remainingFiles: number;
  readonly doneFiles: number;
  readonly totalFiles: number;
  readonly detail: string;
  constructor(details: SyncInterruptedDetails) {
    super(`Sync stopped with ${details.remainingFiles} of ${details.totalFiles} files left: ${details.detail}`);
    this.errorClass = details.errorClass;
    this.failedFiles = details.failedFiles;
    this.remainingFiles = details.remainingFiles;
    this.doneFiles = details.doneFiles;
    this.totalFiles = details.totalFiles;
    this.detail = details.detail;
  }
}

export class SyncAbortedError extends Error {
  override name = "SyncAbortedError";
  constructor() {
    super("The sync was stopped.");
  }
}

export class SyncPullError extends Error {
  override name = "SyncPullError";
  /** This device's disk was full; the bytes still to bring when the drive's listing gave every size. */
  readonly diskFull: boolean;
  readonly remainingBytes: number | null;
  constructor(
    readonly errorClass: SyncErrorClass,
    readonly doneItems: number,
    readonly totalItems: number,
    readonly detail: string,
    /** The remote name of the library data that could not be read, when that stopped the pull. */
    readonly unreadableBundle: string | null = null,
    diskFull: { remainingBytes: number | null } | null = null,
  ) {
    super(`Download stopped after ${doneItems} of ${totalItems}: ${detail}`);
    this.diskFull = diskFull !== null;
    this.remainingBytes = diskFull?.remainingBytes ?? null;
  }
}

/** A pulled file could not be written because this device's disk (or the user's share of it) is full. */
export class LocalDiskFullError extends Error {
  override name = "LocalDiskFullError";
  readonly errorClass: SyncErrorClass = "fatal";
  constructor(readonly original: unknown) {
    super(messageOf(original));
  }
}

/** The shell's text for a write that found no room: ENOSPC, or EDQUOT for a user's quota. */
export const isDiskFullText = (text: string): boolean => /\(os error (28|122)\)$/.test(text);

/**
 * A device's library data on the drive (its metadata bundle) that this device cannot read or
 * take: damaged, sealed under another key or name, or holding rows the back end refuses. None of
 * it is applied, and the pull it belongs to does not complete.
 */
export class UnreadableBundleError extends Error {
  override name = "UnreadableBundleError";
  readonly errorClass: SyncErrorClass = "fatal";
  constructor(
    readonly path: string,
    cause: unknown,
  ) {
    super(`The library data on the drive (${path}) could not be read, so none of it was applied: ${messageOf(cause)}`);
  }
}

export class DriveClearError extends Error {
  override name = "DriveClearError";
  constructor(
    readonly errorClass: SyncErrorClass,
    readonly deleted: number,
    readonly total: number,
    detail: string,
  ) {
    super(`Clearing the drive stopped after ${deleted} of ${total} files: ${detail}`);
  }
}

export const messageOf = (error: unknown): string => (error instanceof Error ? error.message : error ? String(error) : "unknown error");
