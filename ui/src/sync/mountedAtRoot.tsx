// The sync area's pieces that run beside every screen, in one script of their own.
export { SyncAutoResume, SyncAutoSync } from "./auto/SyncAutoWatchers";
export { SyncCloseGuard } from "./closeGuard/SyncCloseGuard";
export { BackgroundTaskReporters } from "./tasks/BackgroundTaskReporters";
export { BackgroundTaskPanel } from "./tasks/BackgroundTaskPanel";
