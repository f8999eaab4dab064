// How the sync screens write sizes, durations, dates and the run percent, in the interface's
// language. Values that are not finite take a safe fallback rather than showing "NaN".
import { interpolate, type UiTexts } from "../../i18n";
import { parseStoredTime } from "../auto/autoSync";

const BYTE_UNITS = ["byte", "kilobyte", "megabyte", "gigabyte", "terabyte", "petabyte"] as const;

/** What a download stopped by a full disk left out: the items, and their size when it is known. */
export function diskFullCountsText(
  texts: UiTexts["sync"]["run"],
  missing: { totalItems: number; remainingItems: number; remainingBytes: number | null },
  locale: string,
): string {
  const remaining = Math.max(0, missing.remainingItems).toLocaleString(locale);
  const total = Math.max(0, missing.totalItems).toLocaleString(locale);
  return missing.remainingBytes !== null
    ? interpolate(texts.diskFullCounts, { remaining, total, size: formatBytes(missing.remainingBytes, locale) })
    : interpolate(texts.diskFullCountsNoSize, { remaining, total });
}

export function formatBytes(bytes: number, locale: string): string {
  let value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return new Intl.NumberFormat(locale, {
    style: "unit",
    unit: BYTE_UNITS[unit],
    unitDisplay: "short",
    maximumFractionDigits: unit === 0 ? 0 : 1,
  }).format(value);
}

const longUnit = (locale: string, unit: "second" | "minute" | "hour", value: number) =>
  new Intl.NumberFormat(locale, { style: "unit", unit, unitDisplay: "long" }).format(value);

export function formatEstimatedDuration(seconds: number, locale: string): string {
  const n = Math.max(1, Number.isFinite(seconds) ? Math.ceil(seconds) : 0);
  if (n < 60) return longUnit(locale, "second", n);
  const minutes = Math.ceil(n / 60);
  if (minutes < 60) return longUnit(locale, "minute", minutes);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? longUnit(locale, "hour", hours) : `${longUnit(locale, "hour", hours)} ${longUnit(locale, "minute", rest)}`;
}

const DAY = 86_400;

export function formatRelativeTime(date: Date, now: Date, locale: string): string {
  const format = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });
  const a = Math.max(0, Math.floor((now.getTime() - date.getTime()) / 1000));
  if (a < 45) return format.format(0, "second");
  if (a < 3600) return format.format(-Math.max(1, Math.round(a / 60)), "minute");
  if (a < DAY) return format.format(-Math.round(a / 3600), "hour");
  if (a < 30 * DAY) return format.format(-Math.round(a / DAY), "day");
  if (a < 365 * DAY) return format.format(-Math.round(a / (30 * DAY)), "month");
  return format.format(-Math.round(a / (365 * DAY)), "year");
}

const two = (value: number) => String(value).padStart(2, "0");

/** A stored sync time as local "YYYY-MM-DD HH:MM (relative)"; null when the text is no time. */
export function formatSyncDate(stored: string | null | undefined, now: Date, locale: string): string | null {
  if (typeof stored !== "string" || stored.trim() === "") return null;
  const at = parseStoredTime(stored);
  if (!Number.isFinite(at)) return null;
  const date = new Date(at);
  const local = `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
  return `${local} (${formatRelativeTime(date, now, locale)})`;
}

/** The run panel's percent: whole, never 100 before the run has ended. */
export function runPercent(percent: number): number {
  return Math.min(99, Math.floor(Math.max(0, Number.isFinite(percent) ? percent : 0)));
}
