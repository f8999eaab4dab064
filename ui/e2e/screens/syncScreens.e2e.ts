// The Sync page in Chromium against quillnook-devserver, the drive's hosts routed to the
// stand-in: connecting, the first backup's set-up, and what the page shows for each step.
import type { Page } from "playwright-core";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { routeDrive, start, toStandinUrl, type DriveStandin } from "../standins/drive";
import { invokeCommand, readSetting, useAppPage, type AppPage } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import type { Devserver } from "../support/devserver";
import { settings } from "../support/ui";

const app = useAppPage({ onboarded: true });

let standin: DriveStandin;
beforeEach(async () => {
  standin = await start();
});
afterEach(async () => {
  await standin?.stop();
});

async function openSync(page: Page, server: Devserver) {
  await routeDrive(page, standin);
  await page.goto(server.url);
  await settings(page).openGeneral();
  await page.getByRole("button", { name: "Sync", exact: true }).click();
  await page.getByRole("heading", { level: 1, name: "Sync" }).waitFor();
}

/** What the system browser does with the consent page the shell was asked to open. */
async function consent(server: Devserver) {
  let url = "";
  await expect
    .poll(
      async () => {
        const log = (await (await fetch(`${server.url}/test/log`)).json()) as { command: string; url?: string }[];
        url = log.find((entry) => entry.command === "open_url")?.url ?? "";
        return url;
      },
      { timeout: 10_000 },
    )
    .not.toBe("");
  const answer = await fetch(toStandinUrl(standin, url), { redirect: "manual" });
  await fetch(new URL(answer.headers.get("location")!));
}

async function testControlJson(server: Devserver, path: string): Promise<unknown> {
  return (await fetch(`${server.url}${path}`, { method: "POST", body: "{}" })).json();
}

async function connect({ page, server }: AppPage) {
  await page.getByRole("button", { name: "Connect Google Drive" }).click();
  await page.getByRole("button", { name: "Connecting…" }).waitFor();
  await consent(server);
}

describe.skipIf(!process.env.QN_DEVSERVER)("the Sync page", () => {
  it("connects an empty drive, sets up the first backup (the standard caveat first) and runs the first sync", async () => {
    const { page, server } = app;
    await openSync(page, server);
    await page.getByText(/Connect Google Drive to sync personas, images and prompt chunks/).waitFor();
    await page.screenshot({ path: artifactPath("sync-connect.png") });
    await connect(app);
    await page.getByRole("heading", { name: "Set up your first backup" }).waitFor();
    await page.getByText(/This mode's key is derived from your account automatically/).waitFor();
    await page.screenshot({ path: artifactPath("sync-setup-standard.png") });

    await page.getByLabel(/End-to-end encryption/).check();
    const field = page.getByPlaceholder("Passphrase used to encrypt your data");
    expect(await field.getAttribute("type")).toBe("password");
    expect(await field.getAttribute("autocomplete")).toBe("off");
    await field.fill("   ");
    await page.getByRole("button", { name: "Set up and continue" }).click();
    await page.waitForTimeout(300);
    // Nothing was set up: no mode is stored and the page still asks.
    expect(await readSetting(server, "sync_security_mode_google_drive")).toBeNull();
    await page.getByRole("heading", { name: "Set up your first backup" }).waitFor();
    await page.screenshot({ path: artifactPath("sync-setup-e2ee.png") });

    await page.getByLabel(/Standard \(Standard\)/).check();
    await page.getByRole("button", { name: "Set up and continue" }).click();
    const dialog = page.getByRole("dialog", { name: "First sync" });
    await dialog.getByText(`Connected to Google Drive as ${standin.account.email}`).waitFor();
    await dialog.getByText("Before you sync").waitFor();
    await page.screenshot({ path: artifactPath("sync-first-sync.png") });
    await dialog.getByRole("button", { name: "Start sync" }).click();
    await dialog.getByText(/^Sync finished: \d+ uploaded, 0 downloaded$/).waitFor({ timeout: 30_000 });
    await page.screenshot({ path: artifactPath("sync-first-sync-done.png") });
    await dialog.getByRole("button", { name: "Close" }).click();
    await page.getByText(`Connected as ${standin.account.email}`).waitFor();
    await page.getByText(/\(now\)$/).waitFor();
    await page.getByRole("switch", { name: "Automatic sync" }).waitFor();
    expect(await readSetting(server, "sync_security_mode_google_drive")).toBe("standard");
    await page.screenshot({ path: artifactPath("sync-unlocked.png"), fullPage: true });
    expect(app.pageErrors).toEqual([]);
  });
});

describe.skipIf(!process.env.QN_DEVSERVER)("the close guard", () => {
  it("asks before a close while a sync is flagged, with Keep going focused, and Quit ends the process with 0", async () => {
    const { page, server } = app;
    // The page reports "no run" once at its start; the flag a running sync sets comes after.
    const reported = page.waitForResponse((response) => response.url().endsWith("/invoke/set_sync_in_progress"));
    await page.goto(server.url);
    await reported;
    await page.getByRole("button", { name: "All Vault" }).waitFor();
    expect(await testControlJson(server, "/test/close-window")).toEqual({ status: "ok", data: { heldBack: false } });
    await invokeCommand(server, "set_sync_in_progress", { active: true });
    expect(await testControlJson(server, "/test/close-window")).toEqual({ status: "ok", data: { heldBack: true } });
    const dialog = page.getByRole("dialog", { name: "Sync in progress" });
    await dialog.waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Keep going");
    await page.screenshot({ path: artifactPath("sync-close-guard.png") });
    await dialog.getByRole("button", { name: "Keep going" }).click();
    await dialog.waitFor({ state: "detached" });

    await testControlJson(server, "/test/close-window");
    await dialog.getByRole("button", { name: "Quit" }).click();
    expect(await server.exited).toBe(0);
  });
});
