// The sync area's pieces that the root mounts.
export { SyncAutoResume, SyncAutoSync } from "./auto/SyncAutoWatchers";
export { SyncCloseGuard } from "./closeGuard/SyncCloseGuard";
export { BackgroundTaskReporters } from "./tasks/BackgroundTaskReporters";
export { BackgroundTaskPanel } from "./tasks/BackgroundTaskPanel";
