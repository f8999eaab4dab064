// The library's providers that the root mounts. The import queue and the inspector fill the
// remaining ones in; until then they only pass their children on.
import type { ReactNode } from "react";

export { FilterProvider, useFilterState, type FilterState } from "./filterState";

type Children = { children?: ReactNode };

export const RecentlyAddedProvider = ({ children }: Children) => <>{children}</>;
export const PendingImportsProvider = ({ children }: Children) => <>{children}</>;
export const OverlayFocusProvider = ({ children }: Children) => <>{children}</>;
export const InspectorProvider = ({ children }: Children) => <>{children}</>;

/** Draws the image inspector while it is open; nothing opens it yet. */
export const InspectorOverlay = () => null;
