// How usage figures read on screen, and the filter values the usage commands take. Durations
// use the library's one rule (formatDuration in library/format.ts).
import { LOCAL_PROVIDERS, PAID_PROVIDERS } from "./pricing";

/** "$0.00" for nothing, four decimals below a cent, else two. */
export function formatUsd(amount: number): string {
  if (amount === 0) return "$0.00";
  if (amount < 0.01) return `$${amount.toFixed(4)}`;
  return `$${amount.toFixed(2)}`;
}

/** A whole percentage of the total; the under-one text for a share that rounds away to nothing. */
export function formatShare(part: number, total: number, underOne: string): string {
  if (total <= 0 || part <= 0) return "0%";
  const percent = (part / total) * 100;
  if (percent < 1) return underOne;
  return `${Math.round(percent)}%`;
}

const dateThisYear = new Intl.DateTimeFormat(undefined, { month: "numeric", day: "numeric" });
const dateOtherYear = new Intl.DateTimeFormat(undefined, { year: "2-digit", month: "numeric", day: "numeric" });
const two = (value: number) => String(value).padStart(2, "0");

/**
 * A stored createdAt (UTC "YYYY-MM-DD HH:MM:SS", or a text with "T") as a local date, with the
 * year only when it is not this one, and a local time; null when it cannot be read.
 */
export function parseUsageTimestamp(createdAt: string, now: Date = new Date()): { date: string; time: string } | null {
  const iso = createdAt.includes("T") ? createdAt : `${createdAt.replace(" ", "T")}Z`;
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return null;
  const format = date.getFullYear() === now.getFullYear() ? dateThisYear : dateOtherYear;
  return { date: format.format(date), time: `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}` };
}

export type UsagePeriod = "all" | "month" | "7d" | "30d";
export const USAGE_PERIODS: readonly UsagePeriod[] = ["all", "month", "7d", "30d"];

const DAY_MS = 24 * 60 * 60 * 1000;

/** The start bound of a period as the store writes times (UTC "YYYY-MM-DD HH:MM:SS"); null for all. */
export function periodStartDate(period: UsagePeriod, now: Date = new Date()): string | null {
  let start: Date;
  switch (period) {
    case "all":
      return null;
    case "month":
      start = new Date(now.getFullYear(), now.getMonth(), 1);
      break;
    case "7d":
      start = new Date(now.getTime() - 7 * DAY_MS);
      break;
    case "30d":
      start = new Date(now.getTime() - 30 * DAY_MS);
      break;
  }
  return start.toISOString().slice(0, 19).replace("T", " ");
}

/**
 * The provider filter: every provider, the paid or the local group, or one provider. One
 * provider is a record of its own, so an id that reads like a group name is still that id.
 */
export type ProviderFilter = "all" | "paid" | "local" | { provider: string };

/** The providers list the usage commands take; null for no restriction. */
export function providersForFilter(filter: ProviderFilter): string[] | null {
  if (filter === "all") return null;
  if (filter === "paid") return [...PAID_PROVIDERS];
  if (filter === "local") return [...LOCAL_PROVIDERS];
  return [filter.provider];
}
