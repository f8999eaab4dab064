// The library's providers and parts that the root mounts.
export { FilterProvider, useFilterState, type FilterState } from "./filterState";
export { PendingImportsProvider, RecentlyAddedProvider } from "./pendingImports";
export {
  InspectorProvider,
  OverlayFocusProvider,
  InspectorModal as InspectorOverlay,
  useInspector,
  useOverlayFocus,
} from "./inspector/ImageZoomViewer";
export { SidebarPersonaSection } from "./persona/SidebarPersonaSection";
