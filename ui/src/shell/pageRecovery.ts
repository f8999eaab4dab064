// The shell reloads the page when the web view's page process dies, with a marker in the
// address; the new page says so once and takes the marker away, so a later reload is quiet.
import { useEffect } from "react";
import { useT } from "../i18n";
import { useToastActions } from "./primitives/toast";

/** The query parameter the shell adds to the page's address after such a reload. */
export const PAGE_RELOADED_PARAM = "reloaded-after-crash";

/** Whether the address carries the marker; removes it from the address either way. */
export function takePageReloadedMarker(location: Location = window.location, history: History = window.history): boolean {
  const params = new URLSearchParams(location.search);
  if (!params.has(PAGE_RELOADED_PARAM)) return false;
  params.delete(PAGE_RELOADED_PARAM);
  const query = params.toString();
  history.replaceState(history.state, "", `${location.pathname}${query ? `?${query}` : ""}${location.hash}`);
  return true;
}

/** Shows the notice once when this page was loaded again after its process died. */
export function usePageReloadedNotice(): void {
  const text = useT().pageRecovery.reloaded;
  const { showToast } = useToastActions();
  useEffect(() => {
    if (takePageReloadedMarker()) showToast(text, "info");
  }, [text, showToast]);
}
