// The access-token cache: one token per provider, renewed from the stored refresh token shortly
// before it expires, with one shared refresh per provider however many callers ask at once. A
// token whose answer gave no lifetime worth planning by is kept until the drive refuses it.
import { commands } from "../../ipc/client";
import { commandData } from "../commandData";
import { reportSyncFailure } from "../run/errorClasses";
import { getDriveClient, setTokenRenewal } from "./driveClient";
import { SignInExpiredError, TokenEndpointError } from "./errors";

/** A cached token this close to its expiry is refreshed before use. */
const EXPIRY_MARGIN_MS = 60_000;

interface CachedToken {
  accessToken: string;
  /** When the next caller refreshes it instead (ms since the epoch); Infinity: once the drive refuses it. */
  renewAt: number;
}

const accessTokens = new Map<string, CachedToken>();
const refreshes = new Map<string, Promise<string>>();

/**
 * When a token `expiresIn` seconds from `now` is renewed: the margin before its expiry, yet not
 * before half its lifetime, so a short one is not renewed on every request. A lifetime shorter
 * than the margin (zero, negative, missing) is no plan at all: the token serves until the drive
 * refuses it, and that one refused request renews it (the client's 401 handling).
 */
function renewalTime(now: number, expiresIn: number): number {
  const lifetimeMs = expiresIn * 1000;
  if (!Number.isFinite(lifetimeMs) || lifetimeMs < EXPIRY_MARGIN_MS) return Infinity;
  return now + Math.max(lifetimeMs - EXPIRY_MARGIN_MS, lifetimeMs / 2);
}

export function cacheAccessToken(provider: string, accessToken: string, expiresIn: number): void {
  accessTokens.set(provider, { accessToken, renewAt: renewalTime(Date.now(), expiresIn) });
}

/** Drops the provider's cached token, so the next caller refreshes it. */
export function forgetAccessToken(provider: string): void {
  accessTokens.delete(provider);
}

export function getAccessToken(provider: string): Promise<string> {
  const cached = accessTokens.get(provider);
  if (cached && Date.now() < cached.renewAt) return Promise.resolve(cached.accessToken);
  const inFlight = refreshes.get(provider);
  if (inFlight) return inFlight;
  const refresh = (async () => {
    try {
      const refreshToken = await commandData(commands.getSyncRefreshToken(provider));
      if (!refreshToken) throw new Error(`${provider} is not connected.`);
      const answer = await getDriveClient(provider).refreshAccessToken(refreshToken);
      cacheAccessToken(provider, answer.accessToken, answer.expiresIn);
      if (answer.refreshToken) await commandData(commands.setSyncRefreshToken(provider, answer.refreshToken));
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
