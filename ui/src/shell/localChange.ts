// Tells the automatic sync that something local changed. The analyses notify after chunk writes;
// the data cache notifies after every successful mutation except the sync run's own.

export type LocalChangeListener = () => void;

/** The mutation key of a sync run; its writes are not local changes. */
export const SYNC_MUTATION_KEY = "sync";

const listeners = new Set<LocalChangeListener>();

export function subscribeLocalChange(listener: LocalChangeListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function notifyLocalChange(): void {
  for (const listener of [...listeners]) listener();
}

export function isLocalMutationKey(key: readonly unknown[] | undefined): boolean {
  const head = key?.[0];
  return !(typeof head === "string" && head.startsWith(SYNC_MUTATION_KEY));
}
