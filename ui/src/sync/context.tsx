// The sync area's pieces that the root mounts. No sync run exists yet, so there is nothing to
// resume, start, guard or list.

export const SyncAutoResume = () => null;
export const SyncAutoSync = () => null;
export const SyncCloseGuard = () => null;
export const BackgroundTaskReporters = () => null;
export const BackgroundTaskPanel = () => null;
