// The access-token cache: one token per provider, renewed from the stored refresh token shortly
// before it expires, with one shared refresh per provider however many callers ask at once.
import { commands } from "../../ipc/client";
import { call } from "../commandCall";
import { reportSyncFailure } from "../run/errorClasses";
import { getDriveClient, setTokenRenewal } from "./driveClient";
import { SignInExpiredError, TokenEndpointError } from "./errors";

/** A cached token this close to its expiry is refreshed before use. */
const EXPIRY_MARGIN_MS = 60_000;

interface CachedToken {
  accessToken: string;
  expiresAt: number;
}

const accessTokens = new Map<string, CachedToken>();
const refreshes = new Map<string, Promise<string>>();

export function cacheAccessToken(provider: string, accessToken: string, expiresIn: number): void {
  accessTokens.set(provider, { accessToken, expiresAt: Date.now() + expiresIn * 1000 });
}

/** Drops the provider's cached token, so the next caller refreshes it. */
export function forgetAccessToken(provider: string): void {
  accessTokens.delete(provider);
}

export function getAccessToken(provider: string): Promise<string> {
  const cached = accessTokens.get(provider);
  if (cached && Date.now() < cached.expiresAt - EXPIRY_MARGIN_MS) return Promise.resolve(cached.accessToken);
  const inFlight = refreshes.get(provider);
  if (inFlight) return inFlight;
  const refresh = (async () => {
    try {
      const refreshToken = await call(commands.getSyncRefreshToken(provider));
      if (!refreshToken) throw new Error(`${provider} is not connected.`);
      const answer = await getDriveClient(provider).refreshAccessToken(refreshToken);
      cacheAccessToken(provider, answer.accessToken, answer.expiresIn);
      if (answer.refreshToken) await call(commands.setSyncRefreshToken(provider, answer.refreshToken));
      return answer.accessToken;
    } catch (error) {
      // The endpoint's own word for a refresh token it no longer honours.
      const failure = error instanceof TokenEndpointError && error.oauthError === "invalid_grant" ? new SignInExpiredError() : error;
      reportSyncFailure(failure, "sync.oauth_refresh", provider);
      throw failure;
    } finally {
      refreshes.delete(provider);
    }
  })();
  refreshes.set(provider, refresh);
  return refresh;
}

/**
 * A new access token after the drive refused `rejected`: the cached one is dropped when it is the
 * refused one (a caller that met the refusal later finds the renewed token), then refreshed.
 */
export function renewAccessToken(provider: string, rejected: string): Promise<string> {
  if (accessTokens.get(provider)?.accessToken === rejected) accessTokens.delete(provider);
  return getAccessToken(provider);
}

setTokenRenewal(renewAccessToken);

/** Tests only: drops every cached access token. */
export function clearAccessTokensForTests(): void {
  accessTokens.clear();
  refreshes.clear();
}
