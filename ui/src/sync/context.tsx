// The sync area's pieces that the root mounts.

export const SyncAutoResume = () => null;
export const SyncAutoSync = () => null;
export { SyncCloseGuard } from "./closeGuard/SyncCloseGuard";
export { BackgroundTaskReporters } from "./tasks/BackgroundTaskReporters";
export { BackgroundTaskPanel } from "./tasks/BackgroundTaskPanel";
