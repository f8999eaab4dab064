// Small helpers the template screens share: stored times in local time and the theme.
import { useThemeSetting } from "../../shell";

const pad = (value: number) => String(value).padStart(2, "0");

/**
 * A stored UTC time "YYYY-MM-DD HH:MM:SS" as local "YYYY-MM-DD HH:MM:SS"; a text holding "T" is
 * read as it stands; a text that does not parse is shown unchanged.
 */
export function localTimestamp(stored: string): string {
  const instant = new Date(stored.includes("T") ? stored : `${stored.replace(" ", "T")}Z`);
  if (Number.isNaN(instant.getTime())) return stored;
  return (
    `${instant.getFullYear()}-${pad(instant.getMonth() + 1)}-${pad(instant.getDate())} ` +
    `${pad(instant.getHours())}:${pad(instant.getMinutes())}:${pad(instant.getSeconds())}`
  );
}

export function useTagTheme(): "light" | "dark" {
  return useThemeSetting().data === "dark" ? "dark" : "light";
}
