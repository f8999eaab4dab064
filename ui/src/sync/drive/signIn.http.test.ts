// @vitest-environment node
// Connecting, the access-token cache and disconnecting, against the stand-in drive's consent
// page and token endpoint, with the back end in memory; the consent page's redirect is handed to
// the page as the loopback listener would.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { start, type DriveStandin } from "../../../e2e/standins/drive";
import { getTransport } from "../../ipc/transport";
import { setCaptureException } from "../../shell";
import { decryptBlob, deriveStandardSyncKey, encryptBlob } from "../formats/e2ee";
import { SYNC_SALT_NAME } from "../formats/metadataBundle";
import { SyncKeyCache } from "../formats/syncKeys";
import { SyncRunRegistry } from "../run/runRegistry";
import { installSyncBackEnd, type SyncBackEnd } from "../testing/syncBackEnd";
import { classifySyncError } from "../run/errorClasses";
import { getDriveClient } from "./driveClient";
import { SignInExpiredError } from "./errors";
import { forgetAccessToken, getAccessToken } from "./accessTokens";
import { connectDrive, disconnectDrive, FORGOTTEN_SYNC_STATE_KEYS, reconnectDrive, SIGN_IN_TIMEOUT_MS } from "./signIn";

const P = "google_drive";
let standin: DriveStandin;
let backEnd: SyncBackEnd;

beforeEach(async () => {
  standin = await start();
  backEnd = installSyncBackEnd(standin);
});

afterEach(async () => {
  vi.useRealTimers();
  setCaptureException(null);
  await standin.stop();
});

const emit = (event: string, payload: unknown) => (getTransport() as unknown as { emit(e: string, p: unknown): void }).emit(event, payload);
const tokenRequests = () => standin.log.filter((entry) => entry.path === "/token");

/** Answers the opener as a browser would: follows the consent page and hands its redirect to the page. */
function browserFollowsConsent(edit: (redirect: URL) => void = () => {}) {
  backEnd.answers.set("plugin:opener|open_url", (args) => {
    void (async () => {
      const consent = await fetch(String(args.url), { redirect: "manual" });
      const redirect = new URL(consent.headers.get("location")!);
      edit(redirect);
      const q = redirect.searchParams;
      emit(`oauth-callback-${P}`, { code: q.get("code"), state: q.get("state"), error: q.get("error"), timedOut: false });
    })();
    return null;
  });
}

describe("connecting", () => {
  it("opens a consent page with seven parameters in order and connects an empty drive as a new backup", async () => {
    browserFollowsConsent();
    standin.put(SYNC_SALT_NAME, new Uint8Array(16));
    backEnd.settings.set(`sync_security_mode_${P}`, "e2ee");
    expect(await connectDrive(P)).toEqual({ kind: "new-backup" });

    const opened = backEnd.calls.find(([command]) => command === "plugin:opener|open_url")![1].url as string;
    const consent = new URL(opened);
    expect([...consent.searchParams.keys()]).toEqual([
      "client_id",
      "redirect_uri",
      "response_type",
      "scope",
      "code_challenge",
      "code_challenge_method",
      "state",
    ]);
    expect(consent.searchParams.get("redirect_uri")).toBe("http://127.0.0.1:45678");
    expect(consent.searchParams.get("code_challenge")).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(consent.searchParams.get("state")).toMatch(/^[A-Za-z0-9_-]{22}$/);
    // The listener is told the state, so it can refuse any other redirect and keep waiting.
    expect(backEnd.calls.find(([command]) => command === "start_oauth_loopback")![1]).toEqual({
      eventName: `oauth-callback-${P}`,
      state: consent.searchParams.get("state"),
    });
    // Listening began before the browser opened.
    const names = backEnd.calls.map(([command]) => command);
    expect(names.indexOf("plugin:event|listen")).toBeLessThan(names.indexOf("plugin:opener|open_url"));
    expect(backEnd.secrets.get(`oauth_refresh_token_${P}`)).toMatch(/^rt-/);
    expect(backEnd.settings.has(`sync_security_mode_${P}`)).toBe(false);
    expect(tokenRequests()[0]!.form).toEqual({
      grantType: "authorization_code",
      fields: ["client_id", "client_secret", "code", "code_verifier", "grant_type", "redirect_uri"],
    });
  });

  it("connects a drive with a bundle and 40 images as a restore, unlocked when the standard key reads it", async () => {
    browserFollowsConsent();
    const salt = new Uint8Array(16).fill(3);
    const key = await deriveStandardSyncKey("user@example.com", salt);
    standin.put(SYNC_SALT_NAME, salt);
    standin.put("metadata/d1.json.gz.enc", await encryptBlob(key, new Uint8Array([1]), "metadata/d1.json.gz.enc"));
    for (let i = 0; i < 40; i += 1) standin.put(`images/${i}.png`, "x");
    expect(await connectDrive(P)).toEqual({ kind: "restore", imageCount: 40, unlocked: true });
    expect(SyncKeyCache.has(P)).toBe(true);
  });

  it.each([
    ["another state", { wrongState: true }, {}, "Sign-in callback was missing a code or had a mismatched state."],
    ["a denied consent", { error: "access_denied" }, {}, "The provider denied the request: access_denied"],
    [
      "no refresh token",
      {},
      { omitRefreshToken: true },
      "The provider did not return a refresh token — try disconnecting and reconnecting.",
    ],
  ])("refuses %s and stores nothing", async (_name, consent, tokens, message) => {
    browserFollowsConsent();
    standin.consent = consent;
    standin.tokens = { ...standin.tokens, ...tokens };
    await expect(connectDrive(P)).rejects.toThrow(message);
    expect(backEnd.secrets.size).toBe(0);
    expect(backEnd.commandNames().filter((c) => c.startsWith("set_") || c.startsWith("delete_"))).toEqual([]);
  });

  it("connects again after a revoked sign-in keeping the mode, checkpoints and cursors, and the drive takes the new token", async () => {
    browserFollowsConsent();
    standin.refreshTokens.add("rt-old");
    backEnd.secrets.set(`oauth_refresh_token_${P}`, "rt-old");
    backEnd.settings.set(`sync_security_mode_${P}`, "standard");
    backEnd.settings.set(`sync_cursor_${P}`, "42");
    standin.revokeRefreshTokens();
    await expect(getAccessToken(P)).rejects.toBeInstanceOf(SignInExpiredError);
    await reconnectDrive(P);
    expect(backEnd.secrets.get(`oauth_refresh_token_${P}`)).toMatch(/^rt-(?!old)/);
    expect(backEnd.settings.get(`sync_security_mode_${P}`)).toBe("standard");
    expect(backEnd.settings.get(`sync_cursor_${P}`)).toBe("42");
    expect(backEnd.calls.filter(([command]) => command.startsWith("delete_"))).toEqual([]);
    expect(await getDriveClient(P).getConnectedAccountEmail(await getAccessToken(P))).toBe("user@example.com");
  });

  it.each([
    ["noted at the last sign-in", { knownAccount: true, checkpointOnOldDrive: false }],
    [
      "not noted (a connection from before), judged by this device's objects on the drive",
      { knownAccount: false, checkpointOnOldDrive: true },
    ],
  ])(
    "connecting again to another account, %s, makes its drive new: state forgotten, its salt made and the key derived for it",
    async (_name, { knownAccount, checkpointOnOldDrive }) => {
      browserFollowsConsent();
      standin.refreshTokens.add("rt-old");
      backEnd.secrets.set(`oauth_refresh_token_${P}`, "rt-old");
      backEnd.settings.set(`sync_security_mode_${P}`, "standard");
      backEnd.settings.set(`sync_cursor_${P}`, "42");
      backEnd.settings.set(`sync_manifest_seen_${P}`, "7");
      if (knownAccount) backEnd.settings.set(`sync_account_${P}`, `id:${standin.account.permissionId}`);
      const bundleId = standin.put("metadata/d1.json.gz.enc", "sealed");
      if (checkpointOnOldDrive) {
        backEnd.answers.set("list_sync_records", () => [
          { path: "metadata/d1.json.gz.enc", sizeBytes: 6, contentSha256: "0".repeat(64), localMtimeSecs: null, remoteId: bundleId },
        ]);
      }
      SyncKeyCache.set(P, {} as CryptoKey);
      standin.revokeRefreshTokens();
      standin.consent.account = "second";

      expect(await reconnectDrive(P)).toEqual({ email: standin.second.account.email, accountChanged: true });
      for (const key of ["sync_cursor_", "sync_manifest_seen_"]) expect(backEnd.settings.has(`${key}${P}`), key).toBe(false);
      expect(backEnd.commandNames()).toContain("delete_sync_records_for_provider");
      expect(backEnd.settings.get(`sync_security_mode_${P}`)).toBe("standard");
      expect(backEnd.settings.get(`sync_account_${P}`)).toBe(`id:${standin.second.account.permissionId}`);
      // The new drive's own salt, and a key derived from it for the new account.
      expect(standin.second.byName(SYNC_SALT_NAME)).toHaveLength(1);
      const key = SyncKeyCache.get(P)!;
      const probe = await encryptBlob(key, new Uint8Array([1]), "probe");
      const expected = await deriveStandardSyncKey(standin.second.account.email, standin.second.byName(SYNC_SALT_NAME)[0]!.bytes);
      expect([...(await decryptBlob(expected, probe, "probe"))]).toEqual([1]);
      expect([...standin.files.values()].map((file) => file.name)).toEqual(["metadata/d1.json.gz.enc"]);

      // Signing in to the same account again keeps everything.
      backEnd.settings.set(`sync_cursor_${P}`, "43");
      expect(await reconnectDrive(P)).toEqual({ email: standin.second.account.email, accountChanged: false });
      expect(backEnd.settings.get(`sync_cursor_${P}`)).toBe("43");
    },
  );

  it("counts a drive that does not say whose it is as another account's", async () => {
    browserFollowsConsent();
    backEnd.settings.set(`sync_account_${P}`, `id:${standin.account.permissionId}`);
    backEnd.settings.set(`sync_cursor_${P}`, "42");
    backEnd.settings.set(`sync_security_mode_${P}`, "standard");
    standin.account.email = null;
    await expect(reconnectDrive(P)).rejects.toThrow("Could not read the connected account's email");
    expect(backEnd.settings.has(`sync_cursor_${P}`)).toBe(false);
  });

  it("gives up after 315 s without a redirect, and stops listening", async () => {
    vi.useFakeTimers();
    let opened!: () => void;
    const browserOpened = new Promise<void>((resolve) => (opened = resolve));
    backEnd.answers.set("plugin:opener|open_url", () => opened());
    let settled = false;
    const outcome = connectDrive(P)
      .then(
        () => new Error("connected"),
        (error: unknown) => error as Error,
      )
      .finally(() => (settled = true));
    await browserOpened;
    await vi.advanceTimersByTimeAsync(SIGN_IN_TIMEOUT_MS - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect((await outcome).message).toBe("Sign-in timed out — please try connecting again.");
    expect(backEnd.calls.map(([command]) => command)).toContain("plugin:event|unlisten");
  });

  it("takes the listener's own time-out as a time-out", async () => {
    backEnd.answers.set("plugin:opener|open_url", () => {
      setTimeout(() => emit(`oauth-callback-${P}`, { code: null, state: null, error: null, timedOut: true }));
      return null;
    });
    await expect(connectDrive(P)).rejects.toMatchObject({ name: "SignInTimeoutError" });
  });
});

describe("the access token", () => {
  beforeEach(() => {
    standin.refreshTokens.add("rt-1");
    backEnd.secrets.set(`oauth_refresh_token_${P}`, "rt-1");
  });

  it.each([
    ["an hour's token with 50 s left: refreshed", 3600, 3550, 2],
    ["an hour's token with 2 minutes left: reused", 3600, 3480, 1],
    ["a 90 s token past half its lifetime: refreshed", 90, 46, 2],
    ["a 90 s token before half its lifetime: reused", 90, 44, 1],
  ])("%s", async (_name, expiresIn, elapsed, requests) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    standin.tokens.expiresIn = expiresIn;
    const first = await getAccessToken(P);
    vi.setSystemTime(Date.now() + elapsed * 1000);
    const second = await getAccessToken(P);
    expect(tokenRequests()).toHaveLength(requests);
    expect(second === first).toBe(requests === 1);
  });

  it.each([
    ["under a minute", 30],
    ["zero", 0],
    ["negative", -5],
    ["missing", null],
    ["not a number", "soon"],
  ])("whose answered lifetime is %s is used until the drive refuses it, then refreshed once", async (_name, answered) => {
    standin.tokens.answeredExpiresIn = answered;
    const client = getDriveClient(P);
    for (let i = 0; i < 13; i += 1) await client.getStorageQuota(await getAccessToken(P));
    expect(tokenRequests()).toHaveLength(1);
    standin.expireAccessTokens();
    for (let i = 0; i < 3; i += 1) await client.getStorageQuota(await getAccessToken(P));
    expect(tokenRequests()).toHaveLength(2);
    expect(standin.log.filter((entry) => entry.status === 401)).toHaveLength(1);
  });

  it("shares one refresh between concurrent callers", async () => {
    const tokens = await Promise.all([getAccessToken(P), getAccessToken(P), getAccessToken(P)]);
    expect(new Set(tokens).size).toBe(1);
    expect(tokenRequests()).toHaveLength(1);
  });

  it("stores a rotated refresh token and keeps the old one when none comes back", async () => {
    standin.tokens = { expiresIn: 3600, rotateOnRefresh: false };
    await getAccessToken(P);
    expect(backEnd.secrets.get(`oauth_refresh_token_${P}`)).toBe("rt-1");
    standin.tokens.rotateOnRefresh = true;
    forgetAccessToken(P);
    await getAccessToken(P);
    const rotated = backEnd.secrets.get(`oauth_refresh_token_${P}`);
    expect(rotated).toMatch(/^rt-/);
    expect(rotated).not.toBe("rt-1");
    expect(standin.refreshTokens.has(rotated!)).toBe(true);
  });

  it("reports a failed refresh once, without the token, and leaves no refresh in flight", async () => {
    const reports: unknown[] = [];
    setCaptureException((error, metadata) => reports.push({ message: (error as Error).message, ...metadata }));
    standin.revokeRefreshTokens();
    const failure = await getAccessToken(P).catch((error: unknown) => error);
    // A revoked sign-in says so, and is the one failure that asks the user to connect again.
    expect(failure).toBeInstanceOf(SignInExpiredError);
    expect(classifySyncError(failure)).toBe("auth");
    expect(reports).toEqual([expect.objectContaining({ source: "sync", feature: "sync.oauth_refresh", provider: P, errorClass: "auth" })]);
    expect(JSON.stringify(reports)).not.toContain("rt-1");
    backEnd.secrets.clear();
    await expect(getAccessToken(P)).rejects.toThrow("google_drive is not connected.");
  });
});

describe("a token the drive refuses", () => {
  beforeEach(() => {
    standin.refreshTokens.add("rt-1");
    backEnd.secrets.set(`oauth_refresh_token_${P}`, "rt-1");
  });

  it("is dropped and refreshed once for all requests that met it, which then go through", async () => {
    const token = await getAccessToken(P);
    standin.expireAccessTokens();
    const client = getDriveClient(P);
    const answers = await Promise.all([client.getConnectedAccountEmail(token), client.getStorageQuota(token), client.listAllFiles(token)]);
    expect(answers[0]).toBe("user@example.com");
    expect(tokenRequests()).toHaveLength(2);
    const fresh = await getAccessToken(P);
    expect(fresh).not.toBe(token);
    expect(standin.log.filter((entry) => entry.path !== "/token" && entry.status === 401)).toHaveLength(3);
  });

  it.each([
    ["revoked: the sign-in has expired", () => standin.revokeRefreshTokens(), "auth", "SignInExpiredError"],
    ["token endpoint down: try again later", () => standin.fail({ match: "POST /token", status: 503 }), "transient", "TokenEndpointError"],
  ])("whose refresh fails, %s", async (_name, arrange, errorClass, name) => {
    const token = await getAccessToken(P);
    standin.expireAccessTokens();
    arrange();
    const failure = await getDriveClient(P)
      .getConnectedAccountEmail(token)
      .catch((error: unknown) => error);
    expect(failure).toMatchObject({ name });
    expect(classifySyncError(failure)).toBe(errorClass);
  });
});

describe("disconnecting", () => {
  it("waits for the running sync to end, then forgets the state in order, keeping the learned throughput", async () => {
    standin.refreshTokens.add("rt-1");
    backEnd.secrets.set(`oauth_refresh_token_${P}`, "rt-1");
    backEnd.secrets.set(`sync_e2ee_passphrase_${P}`, "pass");
    backEnd.settings.set(`sync_perf_${P}`, "{}");
    backEnd.settings.set(`sync_security_mode_${P}`, "e2ee");
    await getAccessToken(P);
    SyncKeyCache.set(P, {} as CryptoKey);

    const control = SyncRunRegistry.begin(P);
    let endedAt = -1;
    control.signal.addEventListener("abort", () =>
      setTimeout(() => {
        endedAt = backEnd.calls.length;
        SyncRunRegistry.end(P);
      }, 20),
    );
    await disconnectDrive(P);

    const calls = backEnd.calls.slice(endedAt).filter(([command]) => command.startsWith("delete_"));
    expect(endedAt).toBeGreaterThan(0);
    expect(calls.map(([command, args]) => `${command} ${String(args.key ?? args.provider)}`)).toEqual([
      `delete_sync_records_for_provider ${P}`,
      ...FORGOTTEN_SYNC_STATE_KEYS.map((key) => `delete_app_setting ${key}${P}`),
      `delete_sync_refresh_token ${P}`,
      `delete_sync_e2ee_passphrase ${P}`,
      `delete_app_setting sync_security_mode_${P}`,
      `delete_app_setting sync_account_${P}`,
    ]);
    expect(FORGOTTEN_SYNC_STATE_KEYS).toHaveLength(13);
    expect(backEnd.settings.get(`sync_perf_${P}`)).toBe("{}");
    expect(backEnd.secrets.size).toBe(0);
    expect(SyncKeyCache.has(P)).toBe(false);
    // The cached access token went too: the next call must refresh, and cannot.
    await expect(getAccessToken(P)).rejects.toThrow("google_drive is not connected.");
  });
});
