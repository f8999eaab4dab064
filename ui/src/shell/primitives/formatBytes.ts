const BYTE_UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

/** A short size text: whole B and KB, one decimal from MB up, nothing beyond TB. */
export function formatBytes(count: number): string {
  let value = Number.isNaN(count) ? 0 : Math.max(count, 0);
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const number = unit >= 2 ? value.toFixed(1) : String(Math.round(value));
  return `${number} ${BYTE_UNITS[unit]}`;
}
