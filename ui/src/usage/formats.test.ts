// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { formatShare, formatUsd, parseUsageTimestamp, periodStartDate, providersForFilter } from "./formats";

describe("usage formats", () => {
  it.each([
    [0, "$0.00"],
    [0.004, "$0.0040"],
    [0.01, "$0.01"],
    [1.5, "$1.50"],
    [12.5, "$12.50"],
  ])("formatUsd(%s) is %s", (amount, text) => expect(formatUsd(amount)).toBe(text));

  it.each([
    [0, 100, "0%"],
    [5, 0, "0%"],
    [0.5, 100, "<1%"],
    [99.6, 100, "100%"],
    [1, 3, "33%"],
  ])("formatShare(%s of %s) is %s", (part, total, text) => expect(formatShare(part, total, "<1%")).toBe(text));

  it("parseUsageTimestamp: this year without the year, another with two digits, unparsable as null", () => {
    const now = new Date(2026, 11, 13, 12, 0, 0);
    const thisYear = parseUsageTimestamp("2026-03-04 05:06:07", now)!;
    const local = new Date(Date.UTC(2026, 2, 4, 5, 6, 7));
    const two = (n: number) => String(n).padStart(2, "0");
    expect(thisYear.time).toBe(`${two(local.getHours())}:${two(local.getMinutes())}:${two(local.getSeconds())}`);
    expect(thisYear.date).not.toMatch(/26/);
    expect(thisYear.date).toMatch(/\b4\b/);
    expect(parseUsageTimestamp("2019-07-08T09:10:11Z", now)!.date).toMatch(/\b19\b/);
    expect(parseUsageTimestamp("2019-07-08T09:10:11Z", now)!.date).not.toMatch(/2019/);
    for (const bad of ["yesterday", "", "2026-13-45 99:99:99"]) expect(parseUsageTimestamp(bad, now), bad).toBeNull();
  });

  it("providersForFilter sends the paid and local groups, one provider, or no list", () => {
    expect(providersForFilter("all")).toBeNull();
    expect(providersForFilter("paid")).toEqual(["openai", "anthropic", "gemini"]);
    expect(providersForFilter("local")).toEqual(["ollama", "custom"]);
    expect(providersForFilter({ provider: "paid" })).toEqual(["paid"]);
  });
});

describe("periodStartDate", () => {
  const originalTz = process.env.TZ;
  afterEach(() => {
    process.env.TZ = originalTz;
  });

  it("starts this month at local midnight of the 1st: east of UTC that is the previous UTC day", () => {
    process.env.TZ = "Asia/Seoul";
    const justAfterMidnight = new Date(Date.UTC(2026, 2, 31, 15, 0, 30)); // 2026-04-01 00:00:30 in Seoul
    expect(justAfterMidnight.getDate()).toBe(1);
    expect(periodStartDate("month", justAfterMidnight)).toBe("2026-03-31 15:00:00");
  });

  it.each([
    ["all", null],
    ["7d", "2026-04-03 12:34:56"],
    ["30d", "2026-03-11 12:34:56"],
  ] as const)("%s from 2026-04-10 12:34:56 UTC starts at %s", (period, start) => {
    expect(periodStartDate(period, new Date(Date.UTC(2026, 3, 10, 12, 34, 56)))).toBe(start);
  });
});
