// The sync key of each provider: the salt on the drive, the check that a key reads what is
// already there, the set-up of a new backup and the unlock of an existing one. The key itself
// lives only in SyncKeyCache, for the life of the page.
import { commands } from "../../ipc/client";
import { commandData } from "../commandData";
import type { DriveClient } from "../drive/driveClient";
import { getDriveClient } from "../drive/driveClient";
import { getAccessToken } from "../drive/accessTokens";
import { createSyncSalt, decryptBlob, deriveStandardSyncKey, deriveSyncKey, SYNC_SALT_BYTES } from "./e2ee";
import { ExistingBackupError, NeedsPassphraseError, NeedsSetupError, WrongKeyError } from "./errors";
import { SYNC_MANIFEST_NAME, SYNC_SALT_NAME } from "./metadataBundle";

export type SyncSecurityMode = "standard" | "e2ee";

const keys = new Map<string, CryptoKey>();
/** The salt each unlocked key was derived from, when this page derived it. */
const salts = new Map<string, Uint8Array<ArrayBuffer>>();

/** The unlocked key of each provider; a provider is unlocked exactly when it has one. */
export const SyncKeyCache = {
  get: (provider: string): CryptoKey | undefined => keys.get(provider),
  has: (provider: string): boolean => keys.has(provider),
  set: (provider: string, key: CryptoKey, salt?: Uint8Array<ArrayBuffer>): void => {
    keys.set(provider, key);
    if (salt) salts.set(provider, salt);
    else salts.delete(provider);
  },
  delete: (provider: string): void => {
    keys.delete(provider);
    salts.delete(provider);
  },
  clear: (): void => {
    keys.clear();
    salts.clear();
  },
};

export function forgetSyncKey(provider: string): void {
  SyncKeyCache.delete(provider);
}

const modeKey = (provider: string) => `sync_security_mode_${provider}`;

async function readSalt(client: DriveClient, token: string, id: string): Promise<Uint8Array<ArrayBuffer>> {
  const bytes = await client.downloadBlob(token, id);
  if (bytes.length !== SYNC_SALT_BYTES)
    throw new Error(`the drive's ${SYNC_SALT_NAME} holds ${bytes.length} bytes, not ${SYNC_SALT_BYTES}`);
  return bytes;
}

/** Every salt file on the drive, oldest first. */
function saltFiles(client: DriveClient, token: string) {
  if (client.findFilesByName) return client.findFilesByName(token, SYNC_SALT_NAME);
  return client.findFileByName(token, SYNC_SALT_NAME).then((file) => (file ? [file] : []));
}

/** Waits before each new look at a lagging name search, a little longer each time (about 30 s in all). */
const SALT_SEARCH_WAITS_MS = [500, 1000, 2000, 4000, 8000, 16000];

const sleepFor = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * The drive's salt, made on first use. Two devices setting up at the same moment could each
 * write one; after writing, the oldest salt wins and a losing copy of ours is removed, so every
 * device derives its key from the same salt. Name search can lag behind creates, so the oldest is
 * only decided once the search shows our own salt: a salt written before ours shows by then too.
 */
export async function ensureSyncSalt(
  client: DriveClient,
  token: string,
  options: { sleep?: (ms: number) => Promise<void>; salt?: Uint8Array<ArrayBuffer> } = {},
): Promise<Uint8Array<ArrayBuffer>> {
  const existing = await saltFiles(client, token);
  if (existing[0]) return readSalt(client, token, existing[0].id);
  const salt = options.salt ?? createSyncSalt();
  const ours = await client.uploadBlob(token, SYNC_SALT_NAME, salt);
  let after = await saltFiles(client, token);
  for (const wait of SALT_SEARCH_WAITS_MS) {
    if (after.some((file) => file.id === ours && !file.unlisted)) break;
    await (options.sleep ?? sleepFor)(wait);
    after = await saltFiles(client, token);
  }
  const winner = after[0];
  if (!winner || winner.id === ours) return salt;
  await client.deleteFile(token, ours);
  return readSalt(client, token, winner.id);
}

const sameBytes = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((byte, i) => byte === b[i]);

/**
 * Whether the provider's unlocked key still fits the drive's salt. A drive whose salt is gone
 * (the app's data was deleted in the drive's settings while this device was unlocked) gets back
 * the salt the key came from: without it, the next device to unlock would make a new salt, and
 * nothing this device wrote meanwhile could be read. A drive holding another salt has another
 * key by now: the provider is locked again, so that it unlocks with that salt.
 */
export async function keepSyncSalt(
  provider: string,
  client: DriveClient,
  token: string,
  options: { sleep?: (ms: number) => Promise<void> } = {},
): Promise<boolean> {
  const salt = salts.get(provider);
  if (!salt) return true;
  if (sameBytes(await ensureSyncSalt(client, token, { ...options, salt }), salt)) return true;
  SyncKeyCache.delete(provider);
  return false;
}

async function decrypts(key: CryptoKey, bytes: Uint8Array, name: string): Promise<boolean> {
  try {
    await decryptBlob(key, bytes, name);
    return true;
  } catch {
    return false;
  }
}

/** "verified" when the key reads something on the drive, "empty" when there is nothing to test. Never writes. */
export async function verifySyncKey(client: DriveClient, token: string, key: CryptoKey): Promise<"verified" | "empty"> {
  const files = await client.listAllFiles(token);
  const manifest = files.find((file) => file.name === SYNC_MANIFEST_NAME);
  if (manifest && (await decrypts(key, await client.downloadBlob(token, manifest.id), manifest.name))) return "verified";
  const others = files.filter((file) => file.name !== SYNC_SALT_NAME && file.name !== SYNC_MANIFEST_NAME);
  const candidates = [
    ...others.filter((file) => file.name.startsWith("metadata/")),
    ...others.filter((file) => !file.name.startsWith("metadata/")),
  ];
  const tried = candidates.slice(0, manifest ? 3 : 4);
  if (!manifest && tried.length === 0) return "empty";
  for (const file of tried) {
    if (await decrypts(key, await client.downloadBlob(token, file.id), file.name)) return "verified";
  }
  throw new WrongKeyError();
}

async function deriveAccountSyncKey(client: DriveClient, token: string, salt: Uint8Array): Promise<CryptoKey> {
  const email = await client.getConnectedAccountEmail(token);
  if (!email) throw new Error("Could not read the connected account's email, which standard-mode sync derives its key from.");
  return deriveStandardSyncKey(email, salt);
}

export async function setUpSyncSecurity(provider: string, mode: SyncSecurityMode, passphrase?: string | null): Promise<void> {
  if (mode === "e2ee" && (!passphrase || passphrase.trim() === "")) throw new Error("End-to-end encrypted sync needs a passphrase.");
  const client = getDriveClient(provider);
  const token = await getAccessToken(provider);
  const files = await client.listAllFiles(token);
  if (files.some((file) => file.name !== SYNC_SALT_NAME)) throw new ExistingBackupError();
  const salt = await ensureSyncSalt(client, token);
  const key = mode === "standard" ? await deriveAccountSyncKey(client, token, salt) : await deriveSyncKey(passphrase!, salt);
  await commandData(commands.setAppSetting(modeKey(provider), mode));
  if (mode === "e2ee") await commandData(commands.setSyncE2eePassphrase(provider, passphrase!));
  SyncKeyCache.set(provider, key, salt);
}

interface Resolution {
  key: CryptoKey;
  storeMode: SyncSecurityMode | null;
  storePassphrase: string | null;
}

async function resolveKey(
  provider: string,
  client: DriveClient,
  token: string,
  salt: Uint8Array,
  given: string | null,
): Promise<Resolution> {
  const stored = await commandData(commands.getAppSetting(modeKey(provider)));
  const mode: SyncSecurityMode | null = stored === "standard" || stored === "e2ee" ? stored : null;
  if (mode === "standard") {
    const key = await deriveAccountSyncKey(client, token, salt);
    await verifySyncKey(client, token, key);
    return { key, storeMode: null, storePassphrase: null };
  }
  const passphrase = given ?? (await commandData(commands.getSyncE2eePassphrase(provider)));
  if (mode === "e2ee") {
    if (passphrase === null) throw new NeedsPassphraseError();
    const key = await deriveSyncKey(passphrase, salt);
    await verifySyncKey(client, token, key);
    return { key, storeMode: null, storePassphrase: passphrase };
  }
  let remembered: WrongKeyError | null = null;
  if (passphrase !== null) {
    const key = await deriveSyncKey(passphrase, salt);
    try {
      const found = await verifySyncKey(client, token, key);
      return { key, storeMode: found === "verified" ? "e2ee" : null, storePassphrase: passphrase };
    } catch (error) {
      if (!(error instanceof WrongKeyError)) throw error;
      if (given !== null) throw error;
      remembered = error;
    }
  }
  const key = await deriveAccountSyncKey(client, token, salt);
  let found: "verified" | "empty";
  try {
    found = await verifySyncKey(client, token, key);
  } catch (error) {
    if (error instanceof WrongKeyError) throw remembered ?? new NeedsPassphraseError();
    throw error;
  }
  if (found === "empty") throw new NeedsSetupError();
  return { key, storeMode: "standard", storePassphrase: null };
}

export async function unlockSync(provider: string, passphrase?: string | null): Promise<void> {
  const client = getDriveClient(provider);
  const token = await getAccessToken(provider);
  const salt = await ensureSyncSalt(client, token);
  const resolution = await resolveKey(provider, client, token, salt, passphrase ?? null);
  if (resolution.storeMode) await commandData(commands.setAppSetting(modeKey(provider), resolution.storeMode));
  if (resolution.storePassphrase !== null) await commandData(commands.setSyncE2eePassphrase(provider, resolution.storePassphrase));
  SyncKeyCache.set(provider, resolution.key, salt);
}
