// The library's providers and parts that the root mounts, and what it offers other areas.
export { FilterProvider, useFilterState, type FilterState } from "./filterState";
export { PendingImportsProvider, RecentlyAddedProvider } from "./pendingImports";
export { InspectorProvider, useInspector } from "./inspector/inspectorState";
export { InspectorModal as InspectorOverlay } from "./inspector/InspectorModal";
export { OverlayFocusProvider, useOverlayFocus } from "./inspector/overlayFocus";
export { SidebarPersonaSection } from "./persona/SidebarPersonaSection";
export { TagChip } from "./tagChips";
