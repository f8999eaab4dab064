// The library's providers that the root mounts. The inspector fills the remaining ones in;
// until then they only pass their children on.
import type { ReactNode } from "react";

export { FilterProvider, useFilterState, type FilterState } from "./filterState";
export { PendingImportsProvider, RecentlyAddedProvider } from "./pendingImports";

type Children = { children?: ReactNode };

export const OverlayFocusProvider = ({ children }: Children) => <>{children}</>;
export const InspectorProvider = ({ children }: Children) => <>{children}</>;

/** Draws the image inspector while it is open; nothing opens it yet. */
export const InspectorOverlay = () => null;
