import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { interpolate } from "../../i18n";
import { UI_TEXTS } from "../../i18n/allTexts";
import { UI_LANGUAGE_CODES, UI_LANGUAGE_STORAGE_KEY } from "../../i18n/languages";
import { renderInApp } from "../../testing/renderInApp";
import type { SyncRunResult } from "../status/engineSurface";
import { SyncApiContext, type SyncApi } from "../status/syncApi";
import { fakeSyncApi, READY_REPORT, RUN_RESULT, type FakeSyncApi } from "../testing/fakeSyncApi";
import { SyncProviderCard } from "./SyncProviderCard";

function mount(api: FakeSyncApi) {
  return renderInApp(<SyncProviderCard provider="google_drive" label="Google Drive" />, {
    wrapper: ({ children }) => <SyncApiContext.Provider value={api}>{children}</SyncApiContext.Provider>,
  });
}

const named = (name: string, fields: Record<string, unknown> = {}) => Object.assign(new Error(`${name} happened`), { name, ...fields });
const failingRun = (error: Error): Partial<SyncApi> => ({ runSync: vi.fn(async () => Promise.reject(error)) });
const textOf = () => document.body.textContent ?? "";

describe("the sync card before it is unlocked", () => {
  it("connects, says why a connect failed with a retry, and opens the restore dialog for a backup it could unlock", async () => {
    let attempt = 0;
    const api = fakeSyncApi({
      status: { isConnected: false, isUnlocked: false },
      connectDrive: vi.fn(async () => {
        attempt += 1;
        if (attempt === 1) throw new Error("Sign-in was cancelled.");
        api.status = { ...api.status, isConnected: true, isUnlocked: true };
        return { kind: "restore" as const, imageCount: 3, unlocked: true };
      }),
    });
    mount(api);
    await screen.findByText(/Connect Google Drive to sync personas/);
    fireEvent.click(screen.getByRole("button", { name: "Connect Google Drive" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Sign-in was cancelled.");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    const dialog = await screen.findByRole("dialog", { name: "Restore your backup" });
    expect(dialog.textContent).toContain("3 existing items are ready to restore");
    expect(dialog.textContent).toContain("Nothing from this device is uploaded during the restore.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Start restore" }));
    await waitFor(() => expect(api.runs).toEqual(["pull-only"]));
    expect((await within(dialog).findByText("Download finished: 0 items, 0 image files")).textContent).toBeTruthy();
  });

  it("says a build without a Google Drive client cannot connect, with Connect disabled", async () => {
    const api = fakeSyncApi({ status: { isConnected: false, isUnlocked: false }, hasDriveClient: () => false });
    mount(api);
    await screen.findByText("This build of QuillNook has no Google Drive client, so it can't connect to Google Drive.");
    const button = screen.getByRole("button", { name: "Connect Google Drive" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.click(button);
    expect(api.connectDrive).not.toHaveBeenCalled();
  });

  it("a restore that stops at library data it cannot read never says it finished, in the dialog or on the card", async () => {
    const unreadable = named("SyncPullError", {
      errorClass: "fatal",
      doneItems: 3,
      totalItems: 4,
      unreadableBundle: "metadata/dev-2.json.gz.enc",
    });
    const api = fakeSyncApi({
      status: { isConnected: false, isUnlocked: false },
      connectDrive: vi.fn(async () => {
        api.status = { ...api.status, isConnected: true, isUnlocked: true };
        return { kind: "restore" as const, imageCount: 3, unlocked: true };
      }),
      ...failingRun(unreadable),
    });
    mount(api);
    fireEvent.click(await screen.findByRole("button", { name: "Connect Google Drive" }));
    const dialog = await screen.findByRole("dialog", { name: "Restore your backup" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Start restore" }));
    const said = "The library data on Google Drive couldn't be read: it may be damaged, or sealed with another passphrase.";
    await within(dialog).findByText(new RegExp(`^${said}`));
    expect(dialog.textContent).not.toMatch(/Download finished|happened/);
    within(dialog).getByRole("button", { name: "Close" });
    // The card behind it: the download notice says the same, with its retry and no counts.
    const notices = screen.getAllByRole("alert").filter((alert) => alert.textContent?.startsWith("The download didn't finish"));
    expect(notices).toHaveLength(1);
    expect(notices[0]!.textContent).toContain(said);
    expect(notices[0]!.textContent).not.toMatch(/items were downloaded|couldn't be uploaded/);
    expect(textOf()).not.toMatch(/Download finished/);
  });

  it.each(UI_LANGUAGE_CODES)(
    "says in %s that a restore stopped by a full disk met a full disk, what is missing and that it goes on",
    async (language) => {
      localStorage.setItem(UI_LANGUAGE_STORAGE_KEY, language);
      try {
        const t = UI_TEXTS[language].sync;
        const raw = "Download stopped after 10 of 11: images/a/a.png: No space left on device (os error 28)";
        const full = Object.assign(named("SyncPullError", { errorClass: "fatal", doneItems: 10, totalItems: 11, diskFull: true }), {
          message: raw,
          remainingBytes: 3 * 1024 * 1024,
        });
        const api = fakeSyncApi({
          status: { isConnected: false, isUnlocked: false },
          connectDrive: vi.fn(async () => {
            api.status = { ...api.status, isConnected: true, isUnlocked: true };
            return { kind: "restore" as const, imageCount: 11, unlocked: true };
          }),
          ...failingRun(full),
        });
        mount(api);
        fireEvent.click(await screen.findByRole("button", { name: interpolate(t.connect.button, { provider: "Google Drive" }) }));
        const dialog = await screen.findByRole("dialog", { name: t.restore.title });
        fireEvent.click(within(dialog).getByRole("button", { name: t.restore.start }));
        await within(dialog).findByText(t.run.diskFullTitle);
        const size = new Intl.NumberFormat(language, {
          style: "unit",
          unit: "megabyte",
          unitDisplay: "short",
          maximumFractionDigits: 1,
        }).format(3);
        const counts = interpolate(t.run.diskFullCounts, { remaining: "1", total: "11", size });
        expect(dialog.textContent).toContain(counts);
        expect(dialog.textContent).toContain(t.restore.diskFullResume);
        // The card behind it says the same, and the download goes on from where it stopped.
        const notice = screen.getAllByRole("alert").find((alert) => alert.textContent?.includes(t.run.diskFullResume));
        expect(notice?.textContent).toContain(counts);
        for (const shown of [dialog.textContent, notice?.textContent]) {
          expect(shown).not.toContain(t.run.causeFiles);
          expect(shown).not.toContain(t.run.pullInterruptedTitle);
          expect(shown).not.toMatch(/os error|No space left|Download stopped/);
        }
      } finally {
        localStorage.removeItem(UI_LANGUAGE_STORAGE_KEY);
      }
    },
  );

  it.each([
    {
      field: "keptNames",
      names: ["images/a/a.png"],
      text: "1 picture on Google Drive didn't match the original on this device, which was kept as it is.",
      listed: "Kept: images/a/a.png",
    },
    {
      field: "heldBackNames",
      names: ["images/a/a.png", "images/b/b.png"],
      text: "2 pictures on Google Drive couldn't be downloaded this time: Google Drive is holding back their download. The next sync tries them again; nothing needs to be done.",
      listed: "Not downloaded yet: images/a/a.png, images/b/b.png",
    },
  ])("names the pictures a run left as they are ($field)", async ({ field, names, text, listed }) => {
    const api = fakeSyncApi({ runSync: vi.fn(async () => ({ ...RUN_RESULT, [field]: names })) });
    mount(api);
    fireEvent.click(await screen.findByRole("button", { name: "Sync now" }));
    fireEvent.click(await screen.findByRole("button", { name: "Start sync" }));
    const said = await screen.findByText(text);
    expect(said.closest("[role=alert]")?.textContent).toContain(listed);
  });

  it("names the objects a restore skipped, in the dialog and on the card", async () => {
    const skipped = ["images/a", "personas/p1.json.enc"];
    const api = fakeSyncApi({
      status: { isConnected: false, isUnlocked: false },
      connectDrive: vi.fn(async () => {
        api.status = { ...api.status, isConnected: true, isUnlocked: true };
        return { kind: "restore" as const, imageCount: 3, unlocked: true };
      }),
      runSync: vi.fn(async () => ({ ...RUN_RESULT, pushed: 0, pulled: 5, pulledFiles: 3, unreadable: 2, unreadableNames: skipped })),
    });
    mount(api);
    fireEvent.click(await screen.findByRole("button", { name: "Connect Google Drive" }));
    const dialog = await screen.findByRole("dialog", { name: "Restore your backup" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Start restore" }));
    await within(dialog).findByText("Download finished: 5 items, 3 image files");
    expect(dialog.textContent).toContain("2 items on Google Drive couldn't be read and were skipped.");
    expect(dialog.textContent).toContain("Skipped: images/a, personas/p1.json.enc");
    expect(screen.getAllByText("Skipped: images/a, personas/p1.json.enc")).toHaveLength(2);
  });

  it("asks for the passphrase of a backup it could not unlock, then turns the prompt into the restore dialog", async () => {
    const api = fakeSyncApi({
      status: { isConnected: false, isUnlocked: false },
      connectDrive: vi.fn(async () => {
        api.status = { ...api.status, isConnected: true, isUnlocked: false, securityMode: "e2ee" };
        return { kind: "restore" as const, imageCount: 3, unlocked: false };
      }),
      unlockSync: vi.fn(async () => {
        api.status = { ...api.status, isUnlocked: true };
      }),
    });
    const view = mount(api);
    fireEvent.click(await screen.findByRole("button", { name: "Connect Google Drive" }));
    const dialog = await screen.findByRole("dialog", { name: "Unlock your backup" });
    const field = within(dialog).getByPlaceholderText("The passphrase you encrypted with") as HTMLInputElement;
    expect([field.type, field.autocomplete, document.activeElement === field]).toEqual(["password", "off", true]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Unlock" }));
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Unlock" }));
    expect(api.unlockSync).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: "correct horse" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Unlock" }));
    expect((await screen.findByRole("dialog", { name: "Restore your backup" })).textContent).toContain(
      "3 existing items are ready to restore",
    );
    expect(api.unlockSync).toHaveBeenCalledWith("google_drive", "correct horse");
    // Leaving the page drops the passphrase: nothing in the data cache still holds it.
    view.unmount();
    const held = () =>
      JSON.stringify(
        view.client
          .getMutationCache()
          .getAll()
          .map((mutation) => mutation.state.variables),
      );
    await waitFor(() => expect(held()).not.toContain("correct horse"));
  });

  it("sets up a first backup: the standard caveat first, a blank E2EE passphrase submits nothing, then the first-sync dialog's report", async () => {
    const api = fakeSyncApi({
      status: { isUnlocked: false, needsSetup: true },
      setUpSync: vi.fn(async () => {
        api.status = { ...api.status, isUnlocked: true, needsSetup: false };
      }),
    });
    mount(api);
    await screen.findByText("Set up your first backup");
    expect(textOf()).toContain("This mode's key is derived from your account automatically");
    fireEvent.click(screen.getByLabelText(/End-to-end encryption/));
    expect(textOf()).not.toContain("This mode's key is derived");
    expect(textOf()).toContain("Warning: a lost passphrase can't be recovered");
    const field = screen.getByPlaceholderText("Passphrase used to encrypt your data") as HTMLInputElement;
    expect([field.type, field.autocomplete]).toEqual(["password", "off"]);
    fireEvent.change(field, { target: { value: "  " } });
    fireEvent.click(screen.getByRole("button", { name: "Set up and continue" }));
    expect(api.setUpSync).not.toHaveBeenCalled();
    fireEvent.click(screen.getByLabelText(/Standard \(Standard\)/));
    fireEvent.click(screen.getByRole("button", { name: "Set up and continue" }));
    const dialog = await screen.findByRole("dialog", { name: "First sync" });
    expect(api.setUpSync).toHaveBeenCalledWith("google_drive", { mode: "standard" });
    await within(dialog).findByText("Before you sync");
    expect(dialog.textContent).toContain("Connected to Google Drive as ada@example.com");
    expect(dialog.textContent).toContain("Sync size: 3 MB (3 pending / 4 files)");
    expect(dialog.textContent).toContain("Estimated time: about 2 minutes");
    fireEvent.click(within(dialog).getByRole("button", { name: "Start sync" }));
    await within(dialog).findByText("Sync finished: 4 uploaded, 0 downloaded");
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("offers a retry of the automatic unlock in standard mode", async () => {
    const api = fakeSyncApi({
      status: { isUnlocked: false, securityMode: "standard" },
      unlockSync: vi.fn(async () => Promise.reject(new Error("offline"))),
    });
    mount(api);
    expect((await screen.findAllByRole("alert"))[0].textContent).toBe(
      "Couldn't unlock automatically. Check your connection and try again.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await screen.findByText("offline");
    expect(api.unlockSync).toHaveBeenCalledWith("google_drive", undefined);
  });
});

describe("the unlocked sync card", () => {
  it("lists the status, reads a last-synced text that is no date as never synced, and shows the storage", async () => {
    mount(fakeSyncApi({ readLastSyncedAt: async () => "garbage" }));
    await screen.findByText("Connected as ada@example.com");
    await screen.findByText("Never synced yet");
    await screen.findByText("14 GB free");
    expect(textOf()).toContain("1 GB of 15 GB used");
    expect(textOf()).toContain("Original images + metadata");
    expect(screen.getByRole("meter").getAttribute("aria-valuenow")).toBe("7");
    expect(screen.getByRole("switch", { name: "Automatic sync" }).getAttribute("aria-checked")).toBe("true");
  });

  it("starts at once with news from another device, without a pre-flight", async () => {
    const manifest = {
      revision: 4,
      lastSyncedAt: "2026-01-01T00:00:00Z",
      lastSyncedBy: { deviceId: "abcdef0123456", deviceName: "Laptop", os: "linux" },
      stats: {},
    };
    const api = fakeSyncApi({
      readRemoteManifestStatus: async () => ({ manifest, seenRevision: 1, hasNewFromOtherDevice: true, thisDevice: {} }) as never,
    });
    mount(api);
    await screen.findByText(/Another device \(Laptop\) has new changes\./);
    expect(textOf()).toContain("Laptop (abcdef01)");
    fireEvent.click(screen.getByRole("button", { name: "Get latest & sync" }));
    await waitFor(() => expect(api.runs).toEqual(["sync"]));
    expect(api.runSyncPreflight).not.toHaveBeenCalled();
  });

  it.each<[string, Partial<SyncRunResult>, string]>([
    ["plain", {}, "Sync finished: 4 uploaded, 0 downloaded"],
    ["with skipped files", { pushed: 1, skipped: 2500, pulled: 3 }, "Sync finished: 1 uploaded, 2,500 already up to date, 3 downloaded"],
  ])("shows the done text of a %s run", async (_, change, text) => {
    const api = fakeSyncApi({ runSync: vi.fn(async () => ({ ...RUN_RESULT, ...change })) });
    mount(api);
    fireEvent.click(await screen.findByRole("button", { name: "Sync now" }));
    fireEvent.click(await screen.findByRole("button", { name: "Start sync" }));
    await screen.findByText(text);
  });

  it.each([
    [1, "1 item on Google Drive couldn't be read and was skipped."],
    [2, "2 items on Google Drive couldn't be read and were skipped."],
  ])("warns of %i unreadable drive items", async (unreadable, text) => {
    const api = fakeSyncApi({ runSync: vi.fn(async () => ({ ...RUN_RESULT, unreadable })) });
    mount(api);
    fireEvent.click(await screen.findByRole("button", { name: "Sync now" }));
    fireEvent.click(await screen.findByRole("button", { name: "Start sync" }));
    expect((await screen.findByText(text)).closest("[role=alert]")).not.toBeNull();
  });

  const interrupted = (errorClass: string) => named("SyncInterruptedError", { errorClass, totalFiles: 10, remainingFiles: 4 });
  it.each([
    ["rate_limited", "Google Drive is limiting requests right now. Wait a little, then try again.", true],
    ["transient", "The connection dropped. Check it, then try again.", true],
    ["quota_exceeded", "Google Drive is out of space. Free some up, then try again.", true],
    ["fatal", "Some files couldn't be uploaded.", true],
    ["auth", "Google Drive no longer accepts this device's sign-in.", false],
  ])("explains an upload interrupted by %s", async (errorClass, cause, retry) => {
    const api = fakeSyncApi(failingRun(interrupted(errorClass)));
    mount(api);
    fireEvent.click(await screen.findByRole("button", { name: "Sync now" }));
    fireEvent.click(await screen.findByRole("button", { name: "Start sync" }));
    await screen.findByText("The sync didn't finish");
    expect(textOf()).toContain(cause);
    expect(textOf()).toContain("6 of 10 files are up and 4 are left.");
    expect(screen.queryByRole("button", { name: "Retry from where it stopped" }) !== null).toBe(retry);
  });

  it.each([
    [
      "a stored upload without counts",
      { readInterruptedRun: async () => ({ status: "running", startedAt: "x", totalFiles: 5, remainingFiles: 5, errorClass: null }) },
      "The last sync didn't finish. Files already uploaded are skipped and the rest carry on.",
    ],
    [
      "a stored full download",
      { readInterruptedPull: async () => ({ force: true, startedAt: "x" }) },
      "The last full download didn't finish. If you try again, it starts over and downloads everything again.",
    ],
    [
      "a stored download",
      { readInterruptedPull: async () => ({ force: false, startedAt: "x" }) },
      "The last download didn't finish. If you try again, images already downloaded are skipped.",
    ],
  ])("shows %s from the stored state", async (_, change, text) => {
    const api = fakeSyncApi(change as Partial<SyncApi>);
    mount(api);
    await screen.findByText(text);
    fireEvent.click(screen.getByRole("button", { name: "Retry from where it stopped" }));
    await waitFor(() => expect(api.runs).toEqual(["sync"]));
  });

  it("lets a stored force push hide both interruption notices", async () => {
    mount(
      fakeSyncApi({
        readInterruptedRun: async () => ({
          status: "interrupted",
          startedAt: "x",
          totalFiles: 5,
          remainingFiles: 2,
          errorClass: "transient",
        }),
        readInterruptedPull: async () => ({ force: false, startedAt: "x" }),
        readInterruptedForcePush: async () => ({ startedAt: "x", stage: "uploading" }),
      }),
    );
    await screen.findByText("Overwriting Google Drive did not finish. Trying again carries on from the remaining step.");
    expect(textOf()).not.toContain("didn't finish");
  });

  it("shows the stopped note, not an interruption, after a stop; and a plain failure as its message", async () => {
    const api = fakeSyncApi(failingRun(named("SyncAbortedError")));
    mount(api);
    fireEvent.click(await screen.findByRole("button", { name: "Sync now" }));
    fireEvent.click(await screen.findByRole("button", { name: "Start sync" }));
    await screen.findByText(/^Sync stopped\./);
    expect(textOf()).not.toContain("didn't finish");
    api.runSync = vi.fn(async () => Promise.reject(new Error("database error: disk full")));
    fireEvent.click(screen.getByRole("button", { name: "Sync now" }));
    fireEvent.click(await screen.findByRole("button", { name: "Start sync" }));
    expect((await screen.findByText("database error: disk full")).getAttribute("role")).toBe("alert");
  });

  it.each([
    ["when the automatic unlock meets it", { status: { isUnlocked: false, securityMode: "standard" as const, signInExpired: true } }, []],
    [
      "when the pre-flight meets it, instead of a ready report",
      { runSyncPreflight: vi.fn(async () => Promise.reject(named("SignInExpiredError", { errorClass: "auth" }))) },
      ["Sync now"],
    ],
    [
      "when a run meets it",
      failingRun(named("SyncInterruptedError", { errorClass: "auth", totalFiles: 5, remainingFiles: 2, failedFiles: 1 })),
      ["Sync now", "Start sync"],
    ],
  ])("says a revoked sign-in expired %s, and connects again keeping this device's progress", async (_name, change, clicks) => {
    const api = fakeSyncApi({
      ...(change as Partial<SyncApi>),
      reconnectDrive: vi.fn(async () => ({ email: "user@example.com", accountChanged: false })),
    });
    mount(api);
    for (const name of clicks) fireEvent.click(await screen.findByRole("button", { name }));
    const notice = await screen.findByText("The sign-in to Google Drive has expired or was revoked");
    const block = notice.closest("[role=alert]") as HTMLElement;
    expect(block.textContent).toContain("This device's sync progress is kept");
    expect(textOf()).not.toContain("Nothing new to upload");
    expect(textOf()).not.toContain("Check your connection");
    expect(textOf()).not.toContain("Disconnect and connect again");
    fireEvent.click(within(block).getByRole("button", { name: "Connect again" }));
    await waitFor(() => expect(api.reconnectDrive).toHaveBeenCalledWith("google_drive"));
    expect(api.disconnectDrive).not.toHaveBeenCalled();
  });

  it("says so when the sign-in connected another account, whose drive gets the library again", async () => {
    const api = fakeSyncApi({
      runSyncPreflight: vi.fn(async () => Promise.reject(named("SignInExpiredError", { errorClass: "auth" }))),
      readConnectedAccountEmail: vi.fn(async () => "other.user@example.com"),
      reconnectDrive: vi.fn(async () => ({ email: "other.user@example.com", accountChanged: true })),
    });
    mount(api);
    fireEvent.click(await screen.findByRole("button", { name: "Sync now" }));
    const notice = (await screen.findByText("The sign-in to Google Drive has expired or was revoked")).closest(
      "[role=alert]",
    ) as HTMLElement;
    fireEvent.click(within(notice).getByRole("button", { name: "Connect again" }));
    await screen.findByText("This is another account than the one this device synced with before", { exact: false });
    expect(textOf()).toContain("Connected as other.user@example.com");
  });

  it.each([
    ["a storage shortfall found by the run itself", "InsufficientStorageError"],
    ["an interruption by the sign-in", "SyncInterruptedError"],
  ])("lets the run's own outcome outrank the pre-flight it started from: %s", async (_label, failureName) => {
    const shortfall = {
      ...READY_REPORT,
      status: "insufficient_storage" as const,
      driveFreeBytes: 1024 ** 2,
      shortfallBytes: 2 * 1024 ** 2,
    };
    const failure =
      failureName === "InsufficientStorageError"
        ? named(failureName, { report: shortfall })
        : named(failureName, { errorClass: "auth", totalFiles: 4, remainingFiles: 4, failedFiles: [] });
    mount(fakeSyncApi({ runSyncPreflight: vi.fn(async () => READY_REPORT), ...failingRun(failure) }));
    fireEvent.click(await screen.findByRole("button", { name: "Sync now" }));
    await screen.findByText("Drive free space: 14 GB");
    fireEvent.click(screen.getByRole("button", { name: "Start sync" }));
    if (failureName === "InsufficientStorageError") {
      await screen.findByText("Not enough free space on Google Drive");
      expect(textOf()).toContain("Drive free space: 1 MB");
      expect(textOf()).not.toContain("Drive free space: 14 GB");
      expect((screen.getByRole("button", { name: "Start sync" }) as HTMLButtonElement).disabled).toBe(true);
    } else {
      await screen.findByText("The sign-in to Google Drive has expired or was revoked");
      expect(screen.queryByRole("button", { name: "Start sync" })).toBeNull();
      expect(textOf()).not.toContain("Before you sync");
    }
  });

  it("turns a storage shortfall into the report with its alert and no start", async () => {
    const report = { ...READY_REPORT, status: "insufficient_storage" as const, driveFreeBytes: 1024 ** 2, shortfallBytes: 2 * 1024 ** 2 };
    mount(fakeSyncApi({ runSyncPreflight: vi.fn(async () => report) }));
    fireEvent.click(await screen.findByRole("button", { name: "Sync now" }));
    await screen.findByText("Not enough free space on Google Drive");
    expect(textOf()).toContain("This sync would upload 3 MB, but only 1 MB is free — 2 MB short.");
    expect((screen.getByRole("button", { name: "Start sync" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("button", { name: "Check again" })).toBeTruthy();
  });

  it("confirms a force push only with the word in capitals, blanks around it allowed", async () => {
    const api = fakeSyncApi();
    mount(api);
    fireEvent.click(await screen.findByText("Troubleshooting and advanced recovery"));
    fireEvent.click(screen.getByRole("button", { name: "Overwrite with this device's data" }));
    const dialog = screen.getByRole("dialog", { name: "Overwrite Google Drive with this device's data?" });
    const field = within(dialog).getByPlaceholderText("OVERWRITE");
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "overwrite" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Overwrite" }));
    expect(within(dialog).getByRole("alert").textContent).toBe("That doesn't match OVERWRITE. Type it exactly, in capitals.");
    expect(field.getAttribute("aria-invalid")).toBe("true");
    fireEvent.change(field, { target: { value: " OVERWRITE " } });
    expect(field.getAttribute("aria-invalid")).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Overwrite" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(api.runs).toEqual(["force-push"]));
  });

  it("draws the run panel: counts, sizes, a percent that stays below 100, waits and pause", async () => {
    const api = fakeSyncApi();
    mount(api);
    await screen.findByRole("button", { name: "Sync now" });
    const progress = {
      state: "running",
      totalFiles: 1000,
      doneFiles: 997,
      totalBytes: 2 * 1024 ** 3,
      doneBytes: 1.9 * 1024 ** 3,
      percent: 99.7,
      notice: { seconds: 8, errorClass: "rate_limited" },
    };
    act(() => {
      api.registry.begin("google_drive");
      api.registry.setPhase("google_drive", "uploading");
      api.registry.setStage("google_drive", "files");
      api.registry.setProgress("google_drive", progress);
    });
    const panel = await screen.findByRole("status", { name: "Syncing…" });
    await waitFor(() => expect(panel.textContent).toContain("997 of 1000 files done (1.9 GB / 2 GB - 99%)"));
    expect(panel.textContent).toContain("Step 2: Backing up images (997/1000)");
    expect(panel.textContent).toContain("Google Drive asked us to slow down. Trying again in 8 s…");
    expect((screen.getByRole("button", { name: "Syncing…" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(panel).getByRole("button", { name: "Pause" }));
    act(() => api.registry.setProgress("google_drive", { ...progress, state: "paused", notice: null }));
    await within(panel).findByText("Paused — resume to carry on uploading.");
    fireEvent.click(within(panel).getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(api.cancelSync).toHaveBeenCalledWith("google_drive"));
    await within(panel).findByText("Stopping…");
    act(() => api.registry.end("google_drive"));
    await waitFor(() => expect(screen.queryByRole("status", { name: "Syncing…" })).toBeNull());
  });
});
