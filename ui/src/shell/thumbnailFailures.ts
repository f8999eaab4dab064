// Page-wide flags of images whose thumbnail file failed to load. A card that sees its flag
// shows the original instead; a thumbnail event clears the flag so the card tries again.
import { useCallback, useSyncExternalStore } from "react";
import { callEach } from "../ipc/callEach";

const failed = new Set<string>();
// How often each id's mark was cleared: a card asks for the thumbnail anew under a fresh URL,
// since a web view may answer the same URL from its record of the failed load.
const retries = new Map<string, number>();
const listenersById = new Map<string, Set<() => void>>();

function notify(id: string): void {
  const listeners = listenersById.get(id);
  if (listeners) callEach(listeners);
}

export function markThumbnailFailed(id: string): void {
  if (failed.has(id)) return;
  failed.add(id);
  notify(id);
}

export function clearThumbnailFailures(ids: readonly string[]): void {
  for (const id of ids) {
    if (failed.delete(id)) {
      retries.set(id, (retries.get(id) ?? 0) + 1);
      notify(id);
    }
  }
}

function subscribe(id: string, listener: () => void): () => void {
  let listeners = listenersById.get(id);
  if (!listeners) {
    listeners = new Set();
    listenersById.set(id, listeners);
  }
  // A wrapper per subscription, so one function subscribed twice stays subscribed once removed once.
  const entry = () => listener();
  listeners.add(entry);
  return () => {
    const current = listenersById.get(id);
    if (!current) return;
    current.delete(entry);
    if (current.size === 0) listenersById.delete(id);
  };
}

/** How many times the id's failure mark was cleared; 0 when it never failed. */
export function thumbnailRetryCount(id: string): number {
  return retries.get(id) ?? 0;
}

export function useThumbnailFailed(id: string): boolean {
  const subscribeToId = useCallback((listener: () => void) => subscribe(id, listener), [id]);
  const read = () => failed.has(id);
  return useSyncExternalStore(subscribeToId, read, read);
}

/** For tests: how many ids have watchers now. */
export function watchedThumbnailCount(): number {
  return listenersById.size;
}
