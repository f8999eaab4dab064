// Connecting the cloud drive in Chromium against quillnook-devserver: the page's requests to the
// real hosts are routed to the stand-in drive, the opener's consent URL is read from the test
// shell's log and followed through the stand-in, whose redirect lands in the back end's real
// loopback listener, which tells the page.
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { deriveStandardSyncKey, encryptBlob } from "../../src/sync/formats/e2ee";
import { routeDrive, start, toStandinUrl, type DriveStandin } from "../standins/drive";
import { launchChromium } from "../support/browser";
import { openedUrl, startDevserver, type Devserver } from "../support/devserver";
import { builtPage } from "../support/pageBuilds";

const P = "google_drive";

type Outcome = { result: unknown } | { name: string; message: string };

describe("drive sign-in in Chromium against quillnook-devserver", () => {
  let pageDir: string;
  let browser: Browser;
  let server: Devserver;
  let page: Page;
  let standin: DriveStandin;

  beforeAll(async () => {
    pageDir = await builtPage("sync-drive");
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
  });

  beforeEach(async () => {
    server = await startDevserver({ ui: pageDir });
    standin = await start();
    page = await browser.newPage();
    await routeDrive(page, standin);
  });

  afterEach(async () => {
    await page?.close();
    await standin?.stop();
    await server?.stop();
  });

  async function open(): Promise<void> {
    await page.goto(server.url);
    await page.waitForFunction(() => document.body.dataset.ready === "true");
  }

  function connect(): Promise<Outcome> {
    return page.evaluate(async (provider) => {
      try {
        return { result: await window.quillnookSync!.connectDrive(provider) };
      } catch (error) {
        return { name: (error as Error).name, message: (error as Error).message };
      }
    }, P);
  }

  /** The consent URL the page asked the shell to open, once it has. */
  const consentUrl = () => openedUrl(server);

  /** What the system browser would do: show the consent page, follow its redirect to the listener. */
  async function consent(): Promise<URL> {
    const url = await consentUrl();
    const answer = await fetch(toStandinUrl(standin, url), { redirect: "manual" });
    expect(answer.status).toBe(302);
    const redirect = new URL(answer.headers.get("location")!);
    expect(redirect.origin).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
    const landed = await fetch(redirect);
    expect(landed.status).toBe(200);
    return new URL(url);
  }

  const stored = () =>
    page.evaluate(async (provider) => {
      const { commands } = window.quillnookIpc!;
      return {
        connected: await commands.hasSyncRefreshToken(provider),
        mode: await commands.getAppSetting(`sync_security_mode_${provider}`),
      };
    }, P);

  it("connects a drive holding only the salt as a new backup", async () => {
    await open();
    standin.put("_e2ee_salt", new Uint8Array(16));
    const outcome = connect();
    const url = await consent();
    expect(await outcome).toEqual({ result: { kind: "new-backup" } });
    expect([...url.searchParams.keys()]).toEqual([
      "client_id",
      "redirect_uri",
      "response_type",
      "scope",
      "code_challenge",
      "code_challenge_method",
      "state",
    ]);
    expect(await stored()).toEqual({ connected: { status: "ok", data: true }, mode: { status: "ok", data: null } });
  });

  it("connects a drive holding a bundle and 40 images as a restore it can open", async () => {
    const salt = new Uint8Array(16).fill(9);
    const key = await deriveStandardSyncKey(standin.account.email!, salt);
    standin.put("_e2ee_salt", salt);
    standin.put("metadata/other-device.json.gz.enc", await encryptBlob(key, new Uint8Array([1, 2]), "metadata/other-device.json.gz.enc"));
    for (let i = 0; i < 40; i += 1) standin.put(`images/${i}.png`, await encryptBlob(key, new Uint8Array([i]), `images/${i}.png`));
    await open();
    const outcome = connect();
    await consent();
    expect(await outcome).toEqual({ result: { kind: "restore", imageCount: 40, unlocked: true } });
    expect((await stored()).mode).toEqual({ status: "ok", data: "standard" });
  });

  it("refuses a redirect with another state at the listener, stores nothing, and still takes the real one", async () => {
    await open();
    const outcome = connect();
    standin.consent = { wrongState: true };
    const url = await consentUrl();
    const forged = new URL((await fetch(toStandinUrl(standin, url), { redirect: "manual" })).headers.get("location")!);
    expect((await fetch(forged)).status).toBe(404);
    expect(await stored()).toEqual({ connected: { status: "ok", data: false }, mode: { status: "ok", data: null } });
    standin.consent = {};
    await consent();
    expect(await outcome).toEqual({ result: { kind: "new-backup" } });
  });

  it.each([
    ["a denied consent", { error: "access_denied" }, {}, "The provider denied the request: access_denied"],
    [
      "an answer without a refresh token",
      {},
      { omitRefreshToken: true },
      "The provider did not return a refresh token — try disconnecting and reconnecting.",
    ],
  ])("refuses %s and stores nothing", async (_name, consentAnswer, tokens, message) => {
    standin.consent = consentAnswer;
    standin.tokens = { ...standin.tokens, ...tokens };
    await open();
    const outcome = connect();
    await consent();
    expect(await outcome).toMatchObject({ message });
    expect(await stored()).toEqual({ connected: { status: "ok", data: false }, mode: { status: "ok", data: null } });
  });

  it("reads the drive's Retry-After across origins and names a dropped request", async () => {
    standin.fail({ match: "GET /drive/v3/about", status: 429, reason: "rateLimitExceeded", retryAfter: "12" });
    standin.drop("GET /drive/v3/files");
    await open();
    const token = standin.issueAccessToken();
    const outcome = await page.evaluate(async (accessToken) => {
      const sync = window.quillnookSync!;
      const client = sync.getDriveClient("google_drive");
      const failure = async (call: Promise<unknown>) => {
        const error = (await call.then(
          () => null,
          (e: unknown) => e,
        )) as Error & { retryAfterSeconds?: number };
        return {
          name: error.name,
          message: error.message,
          retryAfterSeconds: error.retryAfterSeconds,
          errorClass: sync.classifySyncError(error),
        };
      };
      return {
        limited: await failure(client.getConnectedAccountEmail(accessToken)),
        dropped: await failure(client.listAllFiles(accessToken)),
      };
    }, token);
    expect(outcome.limited).toEqual({
      name: "SyncHttpError",
      message: "Drive about.get failed: 429",
      retryAfterSeconds: 12,
      errorClass: "rate_limited",
    });
    expect(outcome.dropped).toMatchObject({ name: "TypeError", errorClass: "transient" });
    expect(outcome.dropped.message).toMatch(/^GET \/drive\/v3\/files: /);
  });

  it("gives up after 315 s without a redirect", async () => {
    await page.clock.install();
    await open();
    const outcome = connect();
    await consentUrl();
    await page.clock.runFor(315_000);
    expect(await outcome).toEqual({ name: "SignInTimeoutError", message: "Sign-in timed out — please try connecting again." });
    expect(await stored()).toEqual({ connected: { status: "ok", data: false }, mode: { status: "ok", data: null } });
  });
});
