// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { isReportDecided, setCaptureException } from "../../shell";
import { SyncHttpError } from "../drive/errors";
import { InvalidBundleError, WrongKeyError } from "../formats/errors";
import { classifySyncError, isRetryableSyncClass, reportSyncFailure } from "./errorClasses";

afterEach(() => setCaptureException(null));

const http = (status: number, reason: string | null = null) => new SyncHttpError("Drive upload (create)", status, reason, null);

describe("sync error classes", () => {
  it.each([
    [http(429), "rate_limited", true],
    [http(403, "userRateLimitExceeded"), "rate_limited", true],
    [http(403, "sharingRateLimitExceeded"), "rate_limited", true],
    [http(507), "quota_exceeded", false],
    [http(403, "storageQuotaExceeded"), "quota_exceeded", false],
    [http(403, "forbidden"), "fatal", false],
    [http(401), "auth", false],
    [http(408), "transient", true],
    [http(500), "transient", true],
    [http(503, "backendError"), "transient", true],
    [http(404), "fatal", false],
    [new TypeError("GET /drive/v3/files: fetch failed"), "transient", true],
    [new DOMException("stopped", "AbortError"), "fatal", false],
    [new InvalidBundleError("not an object"), "fatal", false],
    ["database error: locked", "fatal", false],
  ])("%s is %s", (error, errorClass, retryable) => {
    expect(classifySyncError(error)).toBe(errorClass);
    expect(isRetryableSyncClass(classifySyncError(error))).toBe(retryable);
  });

  it("reports what the user cannot act on, with its class and context", () => {
    const reports: Record<string, unknown>[] = [];
    setCaptureException((_error, metadata) => reports.push(metadata));
    const insufficient = Object.assign(new Error("no room"), { name: "InsufficientStorageError" });
    const classed = Object.assign(new Error("stopped"), { errorClass: "transient" });
    expect(reportSyncFailure(insufficient, "sync.run", "google_drive")).toBe(false);
    expect(reportSyncFailure(http(507), "sync.run", "google_drive")).toBe(false);
    expect(reportSyncFailure(Object.assign(new Error("full"), { errorClass: "quota_exceeded" }), "sync.run", "google_drive")).toBe(false);
    expect(reportSyncFailure(classed, "sync.run", "google_drive", { mode: "push" })).toBe(true);
    expect(reportSyncFailure(http(401), "sync.oauth_refresh", "google_drive")).toBe(true);
    expect(reports).toEqual([
      { source: "sync", feature: "sync.run", provider: "google_drive", errorClass: "transient", mode: "push" },
      { source: "sync", feature: "sync.oauth_refresh", provider: "google_drive", errorClass: "auth" },
    ]);
  });

  it("marks every failure it decided on, and a wrong key from its birth, so the page's general hooks send none again", () => {
    const kept = [
      Object.assign(new Error("no room"), { name: "InsufficientStorageError" }),
      Object.assign(new Error("Sync stopped with 3 of 4 files left"), { name: "SyncInterruptedError", errorClass: "quota_exceeded" }),
      http(500),
    ];
    for (const error of kept) {
      expect(isReportDecided(error)).toBe(false);
      reportSyncFailure(error, "sync.run", "google_drive");
      expect(isReportDecided(error)).toBe(true);
    }
    expect(isReportDecided(new WrongKeyError())).toBe(true);
    expect(isReportDecided(new InvalidBundleError("x"))).toBe(false);
  });
});
