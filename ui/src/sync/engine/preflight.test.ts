// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { SyncLocalSummary } from "../../ipc/bindings";
import {
  assertPreflightFits,
  blendThroughput,
  canStartAfterPreflight,
  DEFAULT_THROUGHPUT,
  evaluatePreflight,
  InsufficientStorageError,
  learnFromUpload,
  learnThroughput,
  readThroughput,
  runPreflight,
} from "./preflight";
import { SignInExpiredError } from "../drive/errors";
import { parseForcePushState, parsePullState, parseRunState } from "./runSettings";

const summary = (pendingBytes: number, pendingFileCount: number): SyncLocalSummary => ({
  totalFileCount: pendingFileCount,
  totalBytes: pendingBytes,
  pendingFileCount,
  pendingBytes,
  missingFileCount: 0,
});
const quota = (freeBytes: number | null) => ({ limitBytes: freeBytes, usedBytes: 0, freeBytes });

describe("pre-flight", () => {
  it.each([
    ["nothing pending, even on a full drive", summary(0, 0), quota(0), { status: "nothing_to_sync", estimatedSeconds: 0 }],
    [
      "more than the drive holds",
      summary(10_000_000, 4),
      quota(9_000_000),
      { status: "insufficient_storage", shortfallBytes: 1_000_000, driveFreeBytes: 9_000_000 },
    ],
    ["a drive without a limit", summary(10, 1), quota(null), { status: "quota_unknown", quotaIssue: "no_limit", driveFreeBytes: null }],
    ["a quota that could not be read", summary(10, 1), null, { status: "quota_unknown", quotaIssue: "lookup_failed" }],
    ["the default speed", summary(3_000_000, 2), quota(1e12), { status: "ready", estimatedSeconds: 3, estimateIsRough: true }],
  ])("%s", (_name, local, drive, expected) => {
    expect(evaluatePreflight(local, drive, DEFAULT_THROUGHPUT)).toMatchObject(expected);
  });

  it("fails when the drive refused the sign-in, and reads any other failed quota as unknown", async () => {
    const sources = (failure: Error) => ({
      getLocalSummary: async () => summary(0, 0),
      getQuota: () => Promise.reject(failure),
      getThroughput: async () => DEFAULT_THROUGHPUT,
    });
    // Nothing pending would otherwise read as a ready "nothing to sync" while the drive is out of reach.
    await expect(runPreflight(sources(new SignInExpiredError()))).rejects.toBeInstanceOf(SignInExpiredError);
    expect((await runPreflight(sources(new TypeError("GET /drive/v3/about: failed")))).status).toBe("nothing_to_sync");
  });

  it("refuses to start only for a shortfall", () => {
    const short = evaluatePreflight(summary(10_000_000, 4), quota(9_000_000), DEFAULT_THROUGHPUT);
    expect(canStartAfterPreflight(short)).toBe(false);
    expect(() => assertPreflightFits(short)).toThrow(InsufficientStorageError);
    expect(() => assertPreflightFits(short)).toThrow(
      "Not enough free space on the drive: this sync needs 10000000 bytes but only 9000000 are free (1000000 short).",
    );
    expect(canStartAfterPreflight(evaluatePreflight(summary(10, 1), null, DEFAULT_THROUGHPUT))).toBe(true);
  });
});

describe("learned speed", () => {
  it("learns from three small uploads against the default", () => {
    const learned = learnThroughput(Array(3).fill({ bytes: 10_000, seconds: 1 }), 3, DEFAULT_THROUGHPUT)!;
    expect(learned.bytesPerSecond).toBeCloseTo(1_500_000);
    expect(learned.secondsPerFile).toBeCloseTo(1 / 3);
    expect(blendThroughput(DEFAULT_THROUGHPUT, learned)).toBe(learned);
  });

  it("fits a line through varied sizes", () => {
    // 0.1 s per request plus 1 µs per byte, one transfer at a time.
    const samples = [100_000, 300_000, 600_000, 1_000_000, 2_000_000].map((bytes) => ({ bytes, seconds: 0.1 + bytes * 1e-6 }));
    const learned = learnThroughput(samples, 1, DEFAULT_THROUGHPUT)!;
    expect(learned.bytesPerSecond).toBeCloseTo(1_000_000);
    expect(learned.secondsPerFile).toBeCloseTo(0.1);
  });

  it("stores nothing from two samples and keeps a stored speed", async () => {
    const saved: string[] = [];
    const setting = { load: async () => '{"bytesPerSecond":5,"secondsPerFile":1}', save: async (text: string) => void saved.push(text) };
    await learnFromUpload(
      {
        samples: [
          { bytes: 1, seconds: 1 },
          { bytes: 1, seconds: 1 },
        ],
      },
      3,
      setting,
    );
    expect(saved).toEqual([]);
  });

  it.each([
    ["{}", false],
    ['{"bytesPerSecond":0,"secondsPerFile":1}', false],
    ['{"bytesPerSecond":-3,"secondsPerFile":1}', false],
    ['{"bytesPerSecond":10,"secondsPerFile":-1}', false],
    ["not json", false],
    ["null", false],
    ['{"bytesPerSecond":10,"secondsPerFile":0}', true],
  ])("a stored speed %s reads as measured: %s", (text, measured) => {
    expect(readThroughput(text).measured).toBe(measured);
  });

  it("reads a malformed stored state as absent", () => {
    expect(parseRunState('{"status":"running","startedAt":"x","totalFiles":"3","remainingFiles":1}')).toBeNull();
    expect(parseRunState('{"status":"paused","startedAt":"x","totalFiles":3,"remainingFiles":1}')).toBeNull();
    expect(parseRunState('{"status":"interrupted","startedAt":"x","totalFiles":3,"remainingFiles":1,"errorClass":7}')).toEqual({
      status: "interrupted",
      startedAt: "x",
      totalFiles: 3,
      remainingFiles: 1,
      errorClass: null,
    });
    expect(parsePullState('{"force":"yes","startedAt":"x"}')).toBeNull();
    expect(parseForcePushState('{"startedAt":"x","stage":"done"}')).toBeNull();
    expect(parseForcePushState("[")).toBeNull();
  });
});
