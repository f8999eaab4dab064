// The library's providers that the root mounts. The gallery, the import queue and the
// inspector fill them in; until then they hold nothing the frame could read, except the
// vault filter's clearAll, which the sidebar calls when it leaves a filter scope.
import { createContext, useContext, type ReactNode } from "react";

type Children = { children?: ReactNode };

export const RecentlyAddedProvider = ({ children }: Children) => <>{children}</>;
export const PendingImportsProvider = ({ children }: Children) => <>{children}</>;
export const OverlayFocusProvider = ({ children }: Children) => <>{children}</>;
export const InspectorProvider = ({ children }: Children) => <>{children}</>;

/** Draws the image inspector while it is open; nothing opens it yet. */
export const InspectorOverlay = () => null;

export interface FilterState {
  /** Empties the selected tags, the search text and the subject types; keeps the match mode. */
  clearAll: () => void;
}

const idleFilter: FilterState = { clearAll: () => {} };
const FilterContext = createContext<FilterState>(idleFilter);

export function FilterProvider({ children }: Children) {
  return <FilterContext.Provider value={idleFilter}>{children}</FilterContext.Provider>;
}

export function useFilterState(): FilterState {
  return useContext(FilterContext);
}
