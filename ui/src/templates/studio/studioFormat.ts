// Small helpers the template screens share: stored times in local time, error texts, the theme.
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

/** The error's own message (the back end's text, prefix included), or the fallback without one. */
export function errorText(error: unknown, fallback: string): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : fallback;
}

export function useTagTheme(): "light" | "dark" {
  return useThemeSetting().data === "dark" ? "dark" : "light";
}
