// @vitest-environment node
import { describe, expect, it } from "vitest";
import { formatBytes, formatEstimatedDuration, formatRelativeTime, formatSyncDate, runPercent } from "./formats";

const nb = (text: string) => text.replace(/\u00a0|\u202f/g, " ");

describe("the sync screens' formats", () => {
  it.each([
    [0, "0 byte"],
    [-5, "0 byte"],
    [Number.NaN, "0 byte"],
    [Number.POSITIVE_INFINITY, "0 byte"],
    [1023, "1,023 byte"],
    [1536, "1.5 kB"],
    [5 * 1024 ** 2, "5 MB"],
    [1.25 * 1024 ** 3, "1.3 GB"],
    [3 * 1024 ** 6, "3,072 PB"],
  ])("formatBytes(%s) in English is %s", (bytes, text) => {
    expect(nb(formatBytes(bytes, "en"))).toBe(text);
  });

  it("formatBytes follows the interface language", () => {
    expect(nb(formatBytes(1536, "ja"))).toBe("1.5 KB");
    expect(nb(formatBytes(1536, "pt"))).toBe("1,5 kB");
  });

  it.each([
    [0, "1 second"],
    [Number.NaN, "1 second"],
    [59.2, "1 minute"],
    [59, "59 seconds"],
    [61, "2 minutes"],
    [3600, "1 hour"],
    [3601, "1 hour 1 minute"],
    [2 * 3600 + 30 * 60, "2 hours 30 minutes"],
  ])("formatEstimatedDuration(%s) is %s", (seconds, text) => {
    expect(formatEstimatedDuration(seconds, "en")).toBe(text);
  });

  const now = new Date("2026-06-01T12:00:00Z");
  const ago = (seconds: number) => new Date(now.getTime() - seconds * 1000);
  it.each([
    [0, "now"],
    [-30, "now"],
    [44, "now"],
    [45, "1 minute ago"],
    [59 * 60, "59 minutes ago"],
    [3600, "1 hour ago"],
    [86_400, "yesterday"],
    [29 * 86_400, "29 days ago"],
    [30 * 86_400, "last month"],
    [400 * 86_400, "last year"],
  ])("formatRelativeTime %s s ago is %s", (seconds, text) => {
    expect(formatRelativeTime(ago(seconds), now, "en")).toBe(text);
  });

  it("reads a stored database time as UTC and gives no date for text that is no time", () => {
    const shown = formatSyncDate("2026-06-01 11:00:00", now, "en")!;
    const local = new Date("2026-06-01T11:00:00Z");
    expect(shown).toBe(`2026-06-${String(local.getDate()).padStart(2, "0")} ${String(local.getHours()).padStart(2, "0")}:00 (1 hour ago)`);
    for (const bad of ["yesterday-ish", "", "  ", null, undefined]) expect(formatSyncDate(bad, now, "en")).toBeNull();
  });

  it.each([
    [99.7, 99],
    [100, 99],
    [42.9, 42],
    [-3, 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])("the run percent of %s shows %s", (percent, shown) => {
    expect(runPercent(percent)).toBe(shown);
  });
});
