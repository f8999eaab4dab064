// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AutoSyncScheduler, isAutoSyncAllowed, shouldAutoResume, type AutoResumeConditions } from "./autoSync";

const MINUTE = 60_000;

describe("the auto-sync scheduler", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("triggers at 60 s and every 30 minutes from the start, and stops all its timers", () => {
    const trigger = vi.fn();
    const scheduler = new AutoSyncScheduler(trigger);
    scheduler.start();
    vi.advanceTimersByTime(59_999);
    expect(trigger).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(trigger).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(29 * MINUTE - 1);
    expect(trigger).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1 + 60 * MINUTE);
    expect(trigger).toHaveBeenCalledTimes(4);
    scheduler.noteLocalChange();
    scheduler.stop();
    vi.advanceTimersByTime(120 * MINUTE);
    expect(trigger).toHaveBeenCalledTimes(4);
  });

  it("gives five edits a minute apart one trigger, 3 minutes after the fifth", () => {
    const trigger = vi.fn();
    const scheduler = new AutoSyncScheduler(trigger);
    for (let edit = 0; edit < 5; edit += 1) {
      scheduler.noteLocalChange();
      vi.advanceTimersByTime(MINUTE);
    }
    expect(trigger).not.toHaveBeenCalled();
    vi.advanceTimersByTime(2 * MINUTE - 1);
    expect(trigger).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(trigger).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(10 * MINUTE);
    expect(trigger).toHaveBeenCalledTimes(1);
  });
});

describe("isAutoSyncAllowed", () => {
  const allowed = { autoEnabled: true, connected: true, unlocked: true, running: false, lastSyncedAt: "2026-01-01 10:00:00" };
  it.each([
    ["all conditions", {}, true],
    ["auto-sync off", { autoEnabled: false }, false],
    ["disconnected", { connected: false }, false],
    ["locked", { unlocked: false }, false],
    ["a run going or starting", { running: true }, false],
    ["never synced (the first sync is the user's)", { lastSyncedAt: null }, false],
    ["the last sync not read yet", { lastSyncedAt: undefined }, false],
  ])("%s", (_, change, expected) => {
    expect(isAutoSyncAllowed({ ...allowed, ...change })).toBe(expected);
  });
});

describe("shouldAutoResume", () => {
  const launch = Date.parse("2026-03-01T12:00:00Z");
  const base: AutoResumeConditions = {
    autoEnabled: true,
    connected: true,
    unlocked: true,
    running: false,
    tried: false,
    cancelledAt: null,
    interruptedRun: { errorClass: "transient", startedAt: "2026-03-01T11:00:00.000Z" },
    interruptedPull: null,
    launchStart: launch,
  };
  it.each([
    ["a transient upload interruption", {}, true],
    [
      "one whose start is stored in the database's own form",
      { interruptedRun: { errorClass: "rate_limited", startedAt: "2026-03-01 11:00:00" } },
      true,
    ],
    ["an interrupted full pull", { interruptedRun: null, interruptedPull: { startedAt: "2026-02-28T09:00:00Z" } }, true],
    ["a second time in the same launch", { tried: true }, false],
    ["an upload stopped by a rejected sign-in", { interruptedRun: { errorClass: "auth", startedAt: "2026-03-01T11:00:00Z" } }, false],
    ["an upload stopped by a full drive", { interruptedRun: { errorClass: "quota_exceeded", startedAt: "2026-03-01T11:00:00Z" } }, false],
    ["work begun after the launch", { interruptedRun: { errorClass: "transient", startedAt: "2026-03-01T12:00:01Z" } }, false],
    ["work begun before the last stop", { cancelledAt: "2026-03-01T11:30:00Z" }, false],
    ["work begun at the moment of the last stop", { cancelledAt: "2026-03-01T11:00:00.000Z" }, false],
    ["work begun after the last stop", { cancelledAt: "2026-03-01T10:00:00Z" }, true],
    ["the last stop not read yet", { cancelledAt: undefined }, false],
    ["a start time that does not parse", { interruptedRun: { errorClass: "transient", startedAt: "soon" } }, false],
    ["auto-sync off", { autoEnabled: false }, false],
    ["locked", { unlocked: false }, false],
    ["a run already going", { running: true }, false],
    ["nothing interrupted", { interruptedRun: null }, false],
  ])("%s", (_, change, expected) => {
    expect(shouldAutoResume({ ...base, ...change })).toBe(expected);
  });
});
