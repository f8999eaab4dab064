// The Sync page when the drive no longer takes the stored sign-in (revoked or expired): it says
// so, connects again, and keeps what this device knew of the drive.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { toStandinUrl, type DriveStandin } from "../standins/drive";
import { invokeCommand, readSetting, useAppPage } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import { openedUrl, type Devserver } from "../support/devserver";
import { openSyncSettings, useDriveStandin } from "../support/syncPage";

const app = useAppPage({ onboarded: true });
const P = "google_drive";

let standin: DriveStandin;
useDriveStandin((started) => (standin = started));

const openSync = (page: Page, server: Devserver) => openSyncSettings(page, server, standin);

describe("a revoked sign-in", () => {
  it("says the sign-in expired or was revoked, and connecting again keeps this device's sync state", async () => {
    const { page, server } = app;
    // A device that synced before: a refresh token the drive has since revoked, its mode and cursor.
    for (const [command, args] of [
      ["set_sync_refresh_token", { provider: P, refreshToken: "rt-revoked" }],
      ["set_app_setting", { key: `sync_security_mode_${P}`, value: "standard" }],
      ["set_app_setting", { key: `sync_cursor_${P}`, value: "7" }],
    ] as const) {
      expect((await invokeCommand(server, command, args)).status).toBe("ok");
    }
    await openSync(page, server);
    const notice = page.getByRole("alert").filter({ hasText: "The sign-in to Google Drive has expired or was revoked" });
    await notice.getByText("This device's sync progress is kept").waitFor();
    expect(await page.getByText(/Check your connection/).count()).toBe(0);
    await page.screenshot({ path: artifactPath("sync-sign-in-revoked.png") });

    await notice.getByRole("button", { name: "Connect again" }).click();
    const consent = await fetch(toStandinUrl(standin, await openedUrl(server)), { redirect: "manual" });
    await fetch(new URL(consent.headers.get("location")!));
    await page.getByText(`Connected as ${standin.account.email}`).waitFor();
    expect(await readSetting(server, `sync_cursor_${P}`)).toBe("7");
    expect(await readSetting(server, `sync_security_mode_${P}`)).toBe("standard");
    expect(await page.getByText("The sign-in to Google Drive has expired or was revoked").count()).toBe(0);
  });
});
