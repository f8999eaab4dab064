// The Sync page of a build made without a Google Drive sign-in client.
import { describe, expect, it } from "vitest";
import { useAppPage } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import { settings } from "../support/ui";

// This file's page is built without the client the other test pages carry.
process.env.VITE_QN_GOOGLE_CLIENT_ID = "";
process.env.VITE_QN_GOOGLE_CLIENT_SECRET = "";

const app = useAppPage({ onboarded: true, ownPage: true });

describe("a build without a Google Drive client", () => {
  it("says so on the Sync page, with Connect disabled", async () => {
    const { page, server } = app;
    await page.goto(server.url);
    await settings(page).openGeneral();
    await page.getByRole("button", { name: "Sync", exact: true }).click();
    await page.getByText("This build of QuillNook has no Google Drive client, so it can't connect to Google Drive.").waitFor();
    expect(await page.getByRole("button", { name: "Connect Google Drive" }).isDisabled()).toBe(true);
    await page.screenshot({ path: artifactPath("sync-no-client.png") });
  });
});
