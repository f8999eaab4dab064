// The page-wide state of the keychain unlock, as an external store for components: a new
// snapshot object on every change and the same object while nothing changes.
import type { SecureStorageStatus } from "./bindings";
import { callEach } from "./callEach";

export type SecureStorageUnlockStatus = "unknown" | SecureStorageStatus;

export interface SecureStorageUnlockSnapshot {
  readonly status: SecureStorageUnlockStatus;
}

export const SECURE_STORAGE_LOCKED_PREFIX = "secure storage locked:";

let snapshot: SecureStorageUnlockSnapshot = Object.freeze({ status: "unknown" });
const listeners = new Set<() => void>();

export const SecureStorageUnlockStore = {
  /** Adds a listener called with no arguments after every change; answers its removal. */
  subscribe(listener: () => void): () => void {
    // A wrapper per subscription, so the same function subscribed twice is called twice.
    const entry = () => listener();
    listeners.add(entry);
    return () => {
      listeners.delete(entry);
    };
  },
  getSnapshot(): SecureStorageUnlockSnapshot {
    return snapshot;
  },
};

export function setSecureStorageStatus(status: SecureStorageUnlockStatus): void {
  if (status === snapshot.status) return;
  snapshot = Object.freeze({ status });
  callEach(listeners);
}

export function isSecureStorageLockedError(text: string): boolean {
  return text.startsWith(SECURE_STORAGE_LOCKED_PREFIX);
}

export function noteSecureStorageError(text: string): void {
  if (isSecureStorageLockedError(text)) setSecureStorageStatus("canceled");
}
