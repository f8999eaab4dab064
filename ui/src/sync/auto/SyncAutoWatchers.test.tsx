import { act, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { notifyLocalChange } from "../../shell";
import { renderInApp } from "../../testing/renderInApp";
import { startSyncRun } from "../settings/queries";
import { SyncApiContext } from "../status/syncApi";
import { fakeSyncApi, RUN_RESULT, type FakeSyncApi } from "../testing/fakeSyncApi";
import { SyncAutoResume, SyncAutoSync } from "./SyncAutoWatchers";

const MINUTE = 60_000;
const LAUNCH = Date.parse("2026-03-01T12:00:00Z");

function mount(api: FakeSyncApi, ui: ReactNode) {
  return renderInApp(<>{ui}</>, { wrapper: ({ children }) => <SyncApiContext.Provider value={api}>{children}</SyncApiContext.Provider> });
}

const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));

describe("the automatic sync", () => {
  beforeEach(() => vi.useFakeTimers({ now: LAUNCH }));
  afterEach(() => vi.useRealTimers());

  it("never starts a provider's first sync, however much changes", async () => {
    const api = fakeSyncApi();
    mount(api, <SyncAutoSync />);
    await settle();
    notifyLocalChange();
    await act(async () => void (await vi.advanceTimersByTimeAsync(61 * MINUTE)));
    expect(api.runs).toEqual([]);
  });

  it("after a sync, runs a minute after start and 3 minutes after the last of a burst of edits", async () => {
    const api = fakeSyncApi({ readLastSyncedAt: async () => "2026-03-01 10:00:00" });
    mount(api, <SyncAutoSync />);
    await settle();
    await act(async () => void (await vi.advanceTimersByTimeAsync(MINUTE)));
    expect(api.runs).toEqual(["sync"]);
    for (let edit = 0; edit < 5; edit += 1) {
      notifyLocalChange();
      await act(async () => void (await vi.advanceTimersByTimeAsync(MINUTE)));
    }
    expect(api.runs).toEqual(["sync"]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(2 * MINUTE)));
    expect(api.runs).toEqual(["sync", "sync"]);
  });

  it.each([
    ["off", { readAutoSyncEnabled: async () => false }, {}],
    ["locked", {}, { isUnlocked: false }],
  ])("does nothing while auto-sync is %s", async (_, change, status) => {
    const api = fakeSyncApi({ ...change, status, readLastSyncedAt: async () => "2026-03-01 10:00:00" });
    mount(api, <SyncAutoSync />);
    await settle();
    notifyLocalChange();
    await act(async () => void (await vi.advanceTimersByTimeAsync(61 * MINUTE)));
    expect(api.runs).toEqual([]);
  });
});

describe("the pick-up of unfinished work", () => {
  beforeEach(() => vi.useFakeTimers({ now: LAUNCH, shouldAdvanceTime: true }));
  afterEach(() => vi.useRealTimers());

  const interrupted = (errorClass: string) => ({
    readInterruptedRun: async () => ({
      status: "interrupted" as const,
      startedAt: "2026-03-01T11:00:00Z",
      totalFiles: 9,
      remainingFiles: 4,
      errorClass: errorClass as never,
    }),
  });

  it("resumes a transient interruption once per launch, with a notice", async () => {
    const api = fakeSyncApi({ ...interrupted("transient"), runSync: vi.fn(async () => Promise.reject(new Error("dropped again"))) });
    const tried = new Set<string>();
    const first = mount(api, <SyncAutoResume launchStart={LAUNCH} tried={tried} />);
    await screen.findByText("Resuming the unfinished Google Drive sync.");
    await settle();
    first.unmount();
    mount(api, <SyncAutoResume launchStart={LAUNCH} tried={tried} />);
    await settle();
    await settle();
    expect(api.runSync).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["auth", {}],
    ["quota_exceeded", {}],
    ["transient", { readAutoSyncEnabled: async () => false }],
    ["transient", { readCancelledAt: async () => "2026-03-01T11:30:00Z" }],
  ])("leaves an upload stopped by %s alone (%o)", async (errorClass, change) => {
    const api = fakeSyncApi({ ...interrupted(errorClass), ...change });
    mount(api, <SyncAutoResume launchStart={LAUNCH} tried={new Set()} />);
    await settle();
    await settle();
    expect(api.runs).toEqual([]);
  });
});

describe("a run's refresh of the library", () => {
  it.each([
    ["a failed run", () => Promise.reject(new Error("no")), true],
    ["a run that pulled rows", async () => ({ ...RUN_RESULT, pulled: 2 }), true],
    ["a run that pulled only files", async () => ({ ...RUN_RESULT, pulledFiles: 1 }), true],
    ["a run that pulled nothing", async () => RUN_RESULT, false],
  ])("%s", async (_, runSync, refreshes) => {
    const api = fakeSyncApi({ runSync: vi.fn(runSync) });
    const { client } = mount(api, null);
    client.setQueryData(["source-images", "page"], []);
    client.setQueryData(["tag-translation-status", "ja"], []);
    startSyncRun(client, api, "google_drive", "sync");
    await vi.waitFor(() => expect(client.isMutating()).toBe(0));
    await new Promise((done) => setTimeout(done, 0));
    expect(client.getQueryState(["source-images", "page"])?.isInvalidated).toBe(refreshes);
    expect(client.getQueryState(["tag-translation-status", "ja"])?.isInvalidated).toBe(refreshes);
  });
});
