// The main area's scroll container, for screens that measure or follow it. Its own module so
// that screens can reach it without importing the frame that provides it.
import { createContext, useContext, type RefObject } from "react";

/** The main area's element, the one scroll container of every screen; none outside the frame. */
export const MainScrollContext = createContext<RefObject<HTMLElement | null> | null>(null);

export function useMainScroll(): RefObject<HTMLElement | null> | null {
  return useContext(MainScrollContext);
}
