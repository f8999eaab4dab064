// Whether the machine is online, and the one guard every call to an outside service (the drive,
// model providers, translation servers) passes first: offline, such a call is refused at once
// with a message that says so, instead of failing later as an unreachable server. The app's own
// back end is no outside service: its calls never wait for a network (see queryClient.ts), and
// neither do servers on this machine.
import { interpolate } from "../i18n/interpolate";
import { readStoredUiLanguage } from "../i18n/languages";
import { loadedUiTexts } from "../i18n/uiTexts";
import { en } from "../i18n/tables/en";

/** The refusal reads in the interface language: its message is what the failure notice shows. */
export class OfflineError extends Error {
  constructor(readonly host: string) {
    super(interpolate((loadedUiTexts(readStoredUiLanguage()) ?? en).connectionErrors.offline, { host }));
    this.name = "OfflineError";
  }
}

/** True only when the page has been told that the machine has no network. */
export function machineIsOffline(): boolean {
  return typeof navigator !== "undefined" && navigator.onLine === false;
}

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

function hostOf(target: string | URL | Request): string | null {
  const text = typeof target === "string" ? target : target instanceof URL ? target.href : target.url;
  try {
    return new URL(text).hostname.toLowerCase();
  } catch {
    return null;
  }
}

/** Throws OfflineError when the machine is offline and the address is not on this machine. */
export function requireNetworkFor(target: string | URL | Request): void {
  if (!machineIsOffline()) return;
  const host = hostOf(target);
  if (host === null || LOOPBACK_HOSTS.has(host) || host.endsWith(".localhost") || host.startsWith("127.")) return;
  throw new OfflineError(host);
}
