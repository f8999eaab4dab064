// Reading the user's API keys for a model call. A desktop without a keyring holds no key: a read
// there answers "none stored" instead of failing, so a server that needs no key still works and
// one that needs a key can say that no keyring is running. Every other failure is passed on.
import { commands, unlockSecureStorageAndTrack, unwrapCommandResult, type CommandResultEnvelope } from "./client";
import { SecureStorageUnlockStore } from "./secureStorage";

const SECURE_STORAGE_ERROR = "secure storage error: ";

/** Whether a slot holds a key: yes, no, or nothing can be held since there is no keyring. */
export type ApiKeyPresence = "stored" | "none" | "noKeyring";

/**
 * Whether a failed read means the desktop has no keyring: the vault's failure, with the unlock
 * found "unavailable". A page that has not asked yet asks once.
 */
async function keyringMissing(envelope: CommandResultEnvelope<unknown>): Promise<boolean> {
  if (envelope.status !== "error" || typeof envelope.error !== "string" || !envelope.error.startsWith(SECURE_STORAGE_ERROR)) {
    return false;
  }
  if (SecureStorageUnlockStore.getSnapshot().status === "unknown") await unlockSecureStorageAndTrack().catch(() => undefined);
  return SecureStorageUnlockStore.getSnapshot().status === "unavailable";
}

/** Whether the slot holds a key, without reading the key into the page. */
export async function apiKeyPresence(slot: string): Promise<ApiKeyPresence> {
  const envelope = await commands.hasApiKey(slot);
  // Without a keyring the read is expected to fail: nothing to report, nothing stored.
  if (await keyringMissing(envelope)) return "noKeyring";
  return unwrapCommandResult(envelope) ? "stored" : "none";
}

/** The slot's key for a request, or null when none is stored or the desktop has no keyring to store one. */
export async function readApiKey(slot: string): Promise<string | null> {
  const envelope = await commands.getApiKey(slot);
  if (await keyringMissing(envelope)) return null;
  return unwrapCommandResult(envelope);
}
