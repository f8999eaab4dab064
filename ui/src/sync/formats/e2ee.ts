// The sync key and sealed blobs: PBKDF2-SHA-256 to a non-extractable AES-GCM-256 key, and every
// object on the drive stored as IV ‖ ciphertext ‖ tag with a fresh IV each time, bound to its
// remote name.
import { randomBytes } from "./randomBytes";

export const PBKDF2_ITERATIONS = 600_000;
export const SYNC_SALT_BYTES = 16;
export const SYNC_IV_BYTES = 12;
export const SYNC_TAG_BYTES = 16;
export const ENCRYPTION_OVERHEAD_BYTES = SYNC_IV_BYTES + SYNC_TAG_BYTES;
export const STANDARD_SYNC_KEY_TEXT = "quill-nook#Q7v2-Zt9w-Lk4m-Rb";

type Bytes = Uint8Array<ArrayBuffer>;

let derivations = 0;

/** How many key derivations this page has run; a derivation is the costly step of set-up and unlock. */
export function syncKeyDerivationCount(): number {
  return derivations;
}

export function createSyncSalt(): Bytes {
  return randomBytes(SYNC_SALT_BYTES);
}

export async function deriveSyncKey(password: string, salt: Uint8Array): Promise<CryptoKey> {
  if (salt.length !== SYNC_SALT_BYTES) throw new Error(`sync salt must be ${SYNC_SALT_BYTES} bytes, got ${salt.length}`);
  derivations += 1;
  const material = await crypto.subtle.importKey("raw", new TextEncoder().encode(password), "PBKDF2", false, ["deriveKey"]);
  return crypto.subtle.deriveKey(
    { name: "PBKDF2", hash: "SHA-256", salt: new Uint8Array(salt), iterations: PBKDF2_ITERATIONS },
    material,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt", "decrypt"],
  );
}

export function standardSyncKeyPassword(email: string): string {
  return `${STANDARD_SYNC_KEY_TEXT}:${email.trim().toLowerCase()}`;
}

export function deriveStandardSyncKey(email: string, salt: Uint8Array): Promise<CryptoKey> {
  return deriveSyncKey(standardSyncKeyPassword(email), salt);
}

/**
 * Seals `plaintext` for the remote name it is stored under: the name is the AES-GCM associated
 * data, so the blob opens only under that name and a moved or swapped object fails to open.
 */
export async function encryptBlob(key: CryptoKey, plaintext: Uint8Array, name: string): Promise<Bytes> {
  const iv = randomBytes(SYNC_IV_BYTES);
  const additionalData = new TextEncoder().encode(name);
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData }, key, plaintext as Bytes));
  const out = new Uint8Array(SYNC_IV_BYTES + sealed.length);
  out.set(iv, 0);
  out.set(sealed, SYNC_IV_BYTES);
  return out;
}

/** A blob's plaintext, and whether it was sealed for its name (false: an earlier build sealed it without one). */
export interface OpenedBlob {
  plain: Bytes;
  bound: boolean;
}

/**
 * Opens a blob stored under `name`. Blobs that earlier builds sealed without associated data
 * open too, marked unbound, unless `boundOnly` (a drive whose objects are all bound to their
 * names): a name-less blob could stand in for any object sealed with the same key. Fails on a
 * wrong key, any changed byte, another name, or a blob too short to hold an IV and a tag.
 */
export async function openBlob(key: CryptoKey, sealed: Uint8Array, name: string, boundOnly = false): Promise<OpenedBlob> {
  if (sealed.length < ENCRYPTION_OVERHEAD_BYTES) {
    throw new Error(`sealed blob is ${sealed.length} bytes, shorter than its ${ENCRYPTION_OVERHEAD_BYTES}-byte IV and tag`);
  }
  const iv = sealed.subarray(0, SYNC_IV_BYTES) as Bytes;
  const body = sealed.subarray(SYNC_IV_BYTES) as Bytes;
  const additionalData = new TextEncoder().encode(name);
  const forms: { params: AesGcmParams; bound: boolean }[] = [{ params: { name: "AES-GCM", iv, additionalData }, bound: true }];
  if (!boundOnly) forms.push({ params: { name: "AES-GCM", iv }, bound: false });
  for (const { params, bound } of forms) {
    try {
      return { plain: new Uint8Array(await crypto.subtle.decrypt(params, key, body)), bound };
    } catch {
      // WebCrypto's OperationError carries no message worth showing; the older form is tried next.
    }
  }
  throw new Error(
    boundOnly ? "sealed blob could not be decrypted with this key for its name" : "sealed blob could not be decrypted with this key",
  );
}

/** The plaintext of a blob stored under `name` (see openBlob). */
export async function decryptBlob(key: CryptoKey, sealed: Uint8Array, name: string, boundOnly = false): Promise<Bytes> {
  return (await openBlob(key, sealed, name, boundOnly)).plain;
}

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, "0"));

export function toHex(bytes: Uint8Array): string {
  let out = "";
  for (const byte of bytes) out += HEX[byte];
  return out;
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  return toHex(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as Bytes)));
}

/** Base64url without padding. */
export function base64UrlEncode(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}
