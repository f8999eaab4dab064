// Connecting a cloud drive (OAuth authorization code with PKCE, the redirect caught by the back
// end's loopback listener) and disconnecting, which forgets everything this device knew about the
// drive. The access tokens the sign-in yields live in accessTokens.ts.
import { commands } from "../../ipc/client";
import { commandData } from "../commandData";
import { listen, type UnlistenFn } from "../../ipc/events";
import { invoke } from "../../ipc/transport";
import { base64UrlEncode } from "../formats/e2ee";
import { SYNC_SALT_NAME } from "../formats/metadataBundle";
import { randomBytes } from "../formats/randomBytes";
import { forgetSyncKey, unlockSync } from "../formats/syncKeys";
import { SyncRunRegistry } from "../run/runRegistry";
import { cacheAccessToken, forgetAccessToken, getAccessToken } from "./accessTokens";
import { getDriveClient, type DriveClient, type DriveTokens } from "./driveClient";
import { NO_REFRESH_TOKEN, SIGN_IN_STATE_MISMATCH, SignInDeniedError, SignInNetworkError, SignInTimeoutError } from "./errors";

export const SIGN_IN_TIMEOUT_MS = 315_000;

export type ConnectResult = { kind: "new-backup" } | { kind: "restore"; imageCount: number; unlocked: boolean };

export interface OauthCallbackPayload {
  code: string | null;
  state: string | null;
  error: string | null;
  timedOut: boolean;
}

export function createCodeVerifier(): string {
  return base64UrlEncode(randomBytes(32));
}

export async function createCodeChallenge(verifier: string): Promise<string> {
  return base64UrlEncode(new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier))));
}

export function createOAuthState(): string {
  return base64UrlEncode(randomBytes(16));
}

function stopListening(unlisten: UnlistenFn | null): void {
  if (!unlisten) return;
  try {
    void Promise.resolve(unlisten()).catch(() => {});
  } catch {
    // Nothing is left to stop.
  }
}

/** Listens first, then opens the consent page, so a fast redirect cannot be missed. */
async function waitForSignInCallback(eventName: string, consentUrl: string, timeoutMs: number): Promise<OauthCallbackPayload> {
  let unlisten: UnlistenFn | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    let deliver!: (payload: OauthCallbackPayload) => void;
    const delivered = new Promise<OauthCallbackPayload>((resolve) => (deliver = resolve));
    unlisten = await listen<OauthCallbackPayload>(eventName, (event) => deliver(event.payload));
    const expired = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new SignInTimeoutError()), timeoutMs);
    });
    await invoke("plugin:opener|open_url", { url: consentUrl });
    return await Promise.race([delivered, expired]);
  } finally {
    clearTimeout(timer);
    stopListening(unlisten);
  }
}

/** The consent page, the redirect and the code exchange: the sign-in's tokens, the refresh token stored. */
async function signIn(provider: string): Promise<DriveTokens> {
  const client = getDriveClient(provider);
  const eventName = `oauth-callback-${provider}`;
  const state = createOAuthState();
  // The listener knows the state, so a stray or forged request to the port is refused there and
  // the sign-in keeps waiting for its own redirect.
  const port = await commandData(commands.startOauthLoopback(eventName, state));
  const redirectUri = `http://127.0.0.1:${port}`;
  const codeVerifier = createCodeVerifier();
  const codeChallenge = await createCodeChallenge(codeVerifier);
  const payload = await waitForSignInCallback(
    eventName,
    client.buildAuthorizeUrl({ redirectUri, codeChallenge, state }),
    SIGN_IN_TIMEOUT_MS,
  );
  // The listener always sends an object; anything else cannot carry a matching state.
  if (typeof payload !== "object" || payload === null) throw new Error(SIGN_IN_STATE_MISMATCH);
  if (payload.timedOut) throw new SignInTimeoutError();
  if (payload.error) throw new SignInDeniedError(payload.error);
  if (!payload.code || payload.state !== state) throw new Error(SIGN_IN_STATE_MISMATCH);

  const tokens = await client.exchangeCodeForTokens({ code: payload.code, codeVerifier, redirectUri });
  if (!tokens.refreshToken) throw new Error(NO_REFRESH_TOKEN);
  await commandData(commands.setSyncRefreshToken(provider, tokens.refreshToken));
  cacheAccessToken(provider, tokens.accessToken, tokens.expiresIn);
  return tokens;
}

const accountKey = (provider: string) => `sync_account_${provider}`;

/**
 * Who the token belongs to, as the drive tells accounts apart: its permission id, else its
 * e-mail; null when the drive answers neither.
 */
async function accountIdentity(client: DriveClient, token: string): Promise<{ id: string | null; email: string | null }> {
  const account = client.getConnectedAccount
    ? await client.getConnectedAccount(token)
    : { id: null, email: await client.getConnectedAccountEmail(token) };
  const email = account.email?.trim().toLowerCase() || null;
  return { id: account.id ? `id:${account.id}` : email ? `email:${email}` : null, email: account.email };
}

async function rememberAccount(provider: string, id: string | null): Promise<void> {
  if (id) await commandData(commands.setAppSetting(accountKey(provider), id));
  else await commandData(commands.deleteAppSetting(accountKey(provider)));
}

export async function connectDrive(provider: string): Promise<ConnectResult> {
  const client = getDriveClient(provider);
  const tokens = await signIn(provider);
  // A fresh connection starts without a chosen security mode.
  await commandData(commands.deleteAppSetting(`sync_security_mode_${provider}`));
  await rememberAccount(provider, (await accountIdentity(client, tokens.accessToken)).id);

  const files = (await client.listAllFiles(tokens.accessToken)).filter((file) => file.name !== SYNC_SALT_NAME);
  if (files.length === 0) return { kind: "new-backup" };
  const imageCount = files.filter((file) => file.name.startsWith("images/")).length;
  try {
    await unlockSync(provider);
    return { kind: "restore", imageCount, unlocked: true };
  } catch (error) {
    if (error instanceof Error && (error.name === "NeedsPassphraseError" || error.name === "WrongKeyError")) {
      return { kind: "restore", imageCount, unlocked: false };
    }
    throw error;
  }
}

export interface ReconnectResult {
  /** The e-mail of the account now connected, when the drive tells it. */
  email: string | null;
  /** Another account than before: its drive is new to this device, which uploads its library there again. */
  accountChanged: boolean;
}

/**
 * Whether a drive of an account this device did not note down (a connection made before
 * accounts were) is the one its checkpoints were written for: it holds one of their objects.
 * A device that never put anything on a drive has nothing there to lose.
 */
async function holdsCheckpointedObject(provider: string, client: DriveClient, token: string): Promise<boolean> {
  const ids = new Set(
    (await commandData(commands.listSyncRecords(provider))).flatMap((record) => (record.remoteId ? [record.remoteId] : [])),
  );
  if (ids.size === 0) return true;
  return (await client.listAllFiles(token)).some((file) => ids.has(file.id));
}

/** Errors of an unlock that leave the provider locked, for the card to ask about, rather than failing the sign-in. */
const LOCKED_STATES = new Set(["NeedsPassphraseError", "WrongKeyError", "NeedsSetupError"]);

/**
 * Signs in again after the stored sign-in expired or was revoked. For the same account it keeps
 * everything this device knows of the drive (checkpoints, cursors, security mode, key), so the
 * next sync carries on where it stopped. Another account has another drive: what this device
 * knew of the old one is forgotten, the new drive's salt is read or made and the key derived for
 * it in the same security mode, and the next sync sends everything there.
 */
export async function reconnectDrive(provider: string): Promise<ReconnectResult> {
  forgetAccessToken(provider);
  const client = getDriveClient(provider);
  const tokens = await signIn(provider);
  const account = await accountIdentity(client, tokens.accessToken);
  const known = await commandData(commands.getAppSetting(accountKey(provider)));
  // A drive that does not say whose it is counts as another: sending everything again loses nothing.
  const changed =
    known !== null ? account.id !== known : account.id === null || !(await holdsCheckpointedObject(provider, client, tokens.accessToken));
  if (changed) {
    await SyncRunRegistry.abortAndWait(provider);
    await forgetSyncState(provider);
    forgetSyncKey(provider);
    try {
      await unlockSync(provider);
    } catch (error) {
      if (!(error instanceof Error && LOCKED_STATES.has(error.name))) throw error;
    }
  }
  await rememberAccount(provider, account.id);
  return { email: account.email, accountChanged: changed };
}

export async function readConnectedAccountEmail(provider: string): Promise<string | null> {
  return getDriveClient(provider).getConnectedAccountEmail(await getAccessToken(provider));
}

/** The provider's keys in the order disconnecting deletes them; its learned throughput stays. */
export const FORGOTTEN_SYNC_STATE_KEYS = [
  "sync_push_cursor_",
  "sync_last_pushed_bundle_version_",
  "sync_cursor_",
  "sync_last_synced_at_",
  "sync_run_state_",
  "sync_pull_state_",
  "sync_manifest_seen_",
  "sync_manifest_seen_by_",
  "sync_manifest_seen_at_",
  "sync_manifest_id_",
  "sync_names_bound_",
  "sync_force_push_state_",
  "sync_cancelled_at_",
] as const;

export async function forgetSyncState(provider: string): Promise<void> {
  await commandData(commands.deleteSyncRecordsForProvider(provider));
  for (const key of FORGOTTEN_SYNC_STATE_KEYS) await commandData(commands.deleteAppSetting(`${key}${provider}`));
  getDriveClient(provider).forget?.();
}

export async function disconnectDrive(provider: string): Promise<void> {
  // No run may be writing while the provider's state is deleted.
  await SyncRunRegistry.abortAndWait(provider);
  await forgetSyncState(provider);
  await commandData(commands.deleteSyncRefreshToken(provider));
  await commandData(commands.deleteSyncE2eePassphrase(provider));
  await commandData(commands.deleteAppSetting(`sync_security_mode_${provider}`));
  await commandData(commands.deleteAppSetting(accountKey(provider)));
  forgetAccessToken(provider);
  forgetSyncKey(provider);
}

export interface SignInTexts {
  timedOut: string;
  networkFailed: string;
  troubleshootHint: string;
}

export function toSignInError(error: unknown): Error {
  if (error instanceof SignInTimeoutError || error instanceof SignInNetworkError) return error;
  if (error instanceof TypeError) return new SignInNetworkError(error.message);
  if (error instanceof Error) return error;
  return new Error(String(error));
}

const isTroubleshootable = (error: unknown) => error instanceof SignInTimeoutError || error instanceof SignInNetworkError;

export function signInErrorMessage(error: unknown, texts: Pick<SignInTexts, "timedOut" | "networkFailed">): string {
  if (error instanceof SignInTimeoutError) return texts.timedOut;
  if (error instanceof SignInNetworkError) return texts.networkFailed;
  return error instanceof Error ? error.message : String(error);
}

export function signInTroubleshootHint(error: unknown, texts: Pick<SignInTexts, "troubleshootHint">): string | null {
  return isTroubleshootable(error) ? texts.troubleshootHint : null;
}
