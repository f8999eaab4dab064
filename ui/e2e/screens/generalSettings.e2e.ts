// The General settings page in Chromium against quillnook-devserver: clearing the cache, a bug
// report to a stand-in error service with consent off, and the reset with its typed word.
import { watch } from "node:fs";
import { mkdir, writeFile, readdir } from "node:fs/promises";
import { dirname, join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { readSetting, useAppPage } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import { settings, toast as toastIn } from "../support/ui";
import { routeErrorService, start as startErrorService, type ErrorServiceStandin } from "../standins/errorService";

const app = useAppPage({ onboarded: true });
let errorService: ErrorServiceStandin;

beforeEach(async () => {
  errorService = await startErrorService();
  await routeErrorService(app.page, errorService);
});
afterEach(() => errorService.stop());

async function openGeneral() {
  await app.page.goto(app.server.url);
  await settings(app.page).openGeneral();
}

const toast = (text: string) => toastIn(app.page, text);

describe("the General page", () => {
  it("clears the cache folder and says how much it freed", async () => {
    const cacheDir = join(dirname(app.server.dataDir), "cache");
    await mkdir(join(cacheDir, "web"), { recursive: true });
    await writeFile(join(cacheDir, "web", "blob.bin"), Buffer.alloc(1024 * 1024));
    await openGeneral();
    await app.page.screenshot({ path: artifactPath("settings-general.png") });
    await app.page.getByRole("button", { name: "Clear cache" }).click();
    await toast("Cache cleared — 1.0 MB freed.").waitFor();
    // The click scrolled the page down to the cache and danger blocks.
    await app.page.screenshot({ path: artifactPath("settings-general-cache-cleared.png") });
    expect(await readdir(join(cacheDir, "web"))).toEqual([]);
    expect(app.pageErrors).toEqual([]);
  });

  it("sends a bug report with consent off, keeps the text when the service fails, closes when it answers", async () => {
    await openGeneral();
    expect(await readSetting(app.server, "error_reporting_opted_in")).toBeNull();
    expect(await app.page.getByRole("switch", { name: "Send anonymous crash and error reports" }).getAttribute("aria-checked")).toBe(
      "false",
    );
    await app.page.getByText("Off — no error reports are sent.").waitFor();

    errorService.answerWith(500);
    await app.page.getByRole("button", { name: "Report a bug" }).click();
    const dialog = app.page.getByRole("dialog", { name: "Report a bug" });
    const field = dialog.getByRole("textbox");
    await field.fill("  The gallery went blank after an import.  ");
    await app.page.screenshot({ path: artifactPath("settings-general-report-bug.png") });
    await dialog.getByRole("button", { name: "Send report" }).click();
    await toast("Couldn't send the report right now. Please try again later.").waitFor();
    expect(await field.inputValue()).toBe("  The gallery went blank after an import.  ");
    expect(errorService.log).toHaveLength(1);
    const [report] = errorService.log;
    expect(report.path).toBe("/api/v1/events");
    expect(report.headers["x-project-key"]).toMatch(/^[a-z]{2}_[0-9a-f]{32}$/);
    expect([report.body.message, report.body.level, (report.body.metadata as Record<string, unknown>).userReport]).toEqual([
      "User bug report",
      "warn",
      "The gallery went blank after an import.",
    ]);

    await dialog.getByRole("button", { name: "Send report" }).click();
    await toast("Thanks — your report was sent.").waitFor();
    await dialog.waitFor({ state: "detached" });
    expect(errorService.log).toHaveLength(2);
  });

  it("resets only after exactly RESET: the marker appears beside the data folder and the data is wiped", async () => {
    await openGeneral();
    await app.page.getByRole("button", { name: "Reset…" }).click();
    const dialog = app.page.getByRole("dialog", { name: "Reset all local data" });
    const field = dialog.getByRole("textbox");
    const resetButton = dialog.getByRole("button", { name: "Reset everything" });
    for (const typed of ["reset", " RESET", "RESET "]) {
      await field.fill(typed);
      expect([typed, await resetButton.isDisabled()]).toEqual([typed, true]);
    }
    await field.fill("RESET");
    expect(await resetButton.isEnabled()).toBe(true);
    await app.page.screenshot({ path: artifactPath("settings-general-reset-confirm.png") });

    // The marker lives only until the restart consumes it, so its creation is watched for.
    const parent = dirname(app.server.dataDir);
    const markerSeen = new Promise<void>((seen) => {
      const watcher = watch(parent, (_event, name) => {
        if (name === ".quillnook-reset-requested") {
          watcher.close();
          seen();
        }
      });
    });
    await resetButton.click();
    await markerSeen;
    await dialog.getByRole("button", { name: "Resetting…" }).waitFor();
    expect(await dialog.getByRole("button", { name: "Resetting…" }).isDisabled()).toBe(true);
    await expect.poll(() => readSetting(app.server, "has_completed_onboarding")).toBeNull();

    // This server restarts in place and never replaces the page: after the grace period the
    // user is told to restart the app.
    await dialog
      .getByRole("status")
      .filter({ hasText: "The app did not restart by itself. Quit QuillNook and open it again to finish the reset." })
      .waitFor();
    await app.page.screenshot({ path: artifactPath("settings-general-reset-restart-hint.png") });
  }, 90_000);
});
