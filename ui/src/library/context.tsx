// The library's providers that the root mounts, and the hooks and the tag chip it offers other areas.
export { FilterProvider, useFilterState, type FilterState } from "./filterState";
export { PendingImportsProvider, RecentlyAddedProvider } from "./pendingImports";
export { ImportRunnerProvider } from "./importRunner";
export { InspectorProvider, useInspector } from "./inspector/inspectorState";
export { TagChip } from "./tagChips";
