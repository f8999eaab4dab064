// Display forms of stored times and durations on the library screens.

const two = (value: number) => String(value).padStart(2, "0");

/**
 * A stored timestamp ("YYYY-MM-DD HH:MM:SS" in UTC, or a text with "T") in local time as
 * year.month.day hour:minute; a text that cannot be read is shown unchanged.
 */
export function formatStoredDate(stored: string): string {
  const iso = stored.includes("T") ? stored : `${stored.replace(" ", "T")}Z`;
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return stored;
  return `${date.getFullYear()}.${two(date.getMonth() + 1)}.${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

/** "—" for none or 0, seconds with one decimal from 1,000 ms, else whole milliseconds. */
export function formatDuration(ms: number | null | undefined): string {
  if (!ms) return "—";
  if (ms >= 1000) return `${(ms / 1000).toFixed(1)}s`;
  return `${Math.round(ms)}ms`;
}
