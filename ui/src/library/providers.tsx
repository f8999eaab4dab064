// The library's providers that the root mounts. The import queue fills the remaining ones in;
// until then they only pass their children on.
import type { ReactNode } from "react";

export { FilterProvider, useFilterState, type FilterState } from "./filterState";

type Children = { children?: ReactNode };

export const RecentlyAddedProvider = ({ children }: Children) => <>{children}</>;
export const PendingImportsProvider = ({ children }: Children) => <>{children}</>;
export {
  InspectorProvider,
  OverlayFocusProvider,
  InspectorModal as InspectorOverlay,
  useInspector,
  useOverlayFocus,
} from "./inspector";
