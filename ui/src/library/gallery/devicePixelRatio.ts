// The window's device pixel ratio, followed as it changes (a move to another screen, a change of
// the desktop's scale): the grid sizes its cards by the pixels their thumbnails have.
import { useSyncExternalStore } from "react";

const current = () => (typeof window === "undefined" ? 1 : window.devicePixelRatio || 1);

function subscribe(onChange: () => void): () => void {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return () => {};
  // A query for the present ratio turns false when it changes; then watch the new one.
  let query: MediaQueryList | null = null;
  const watch = () => {
    query?.removeEventListener("change", changed);
    query = window.matchMedia(`(resolution: ${current()}dppx)`);
    query.addEventListener("change", changed);
  };
  const changed = () => {
    watch();
    onChange();
  };
  watch();
  return () => query?.removeEventListener("change", changed);
}

export function useDevicePixelRatio(): number {
  return useSyncExternalStore(subscribe, current, () => 1);
}
