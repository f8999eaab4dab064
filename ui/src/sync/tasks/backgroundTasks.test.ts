// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AnalysisTask } from "../../library/analysisQueue";
import { INITIAL_TRANSLATION_STATE, type BackgroundTranslationState } from "../../translation/translationQueue";
import { BackgroundTaskList, PROGRESS_NOTIFY_INTERVAL_MS, taskPercent } from "./backgroundTaskStore";
import { AnalysisBatch, syncTaskEvent, TaskReporter, translateTaskEvent, type SyncRunView } from "./taskEvents";

const failedNote = (count: number) => `${count} failed`;

describe("the background task store", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("keeps one card per id: a restart replaces a finished card, a running one only takes new label and progress", () => {
    const store = new BackgroundTaskList();
    store.startTask({ id: "sync:g", type: "sync", label: "A", progress: { current: 1, total: 4 } });
    const first = store.get("sync:g")!;
    vi.advanceTimersByTime(1000);
    store.startTask({ id: "sync:g", type: "sync", label: "B" });
    expect(store.get("sync:g")).toMatchObject({ label: "B", progress: { current: 1, total: 4 }, startedAt: first.startedAt });
    store.completeTask("sync:g", "ok");
    expect(store.get("sync:g")).toMatchObject({ status: "completed", progress: { current: 4, total: 4 }, message: "ok" });
    store.startTask({ id: "translate", type: "translate" });
    store.startTask({ id: "sync:g", type: "sync", label: "C" });
    expect(store.getTasks().map((task) => [task.id, task.status])).toEqual([
      ["sync:g", "running"],
      ["translate", "running"],
    ]);
    expect(store.get("sync:g")!.startedAt).toBeGreaterThan(first.startedAt);
  });

  it("changes only running tasks, and a cancel of a running one aborts and calls its stop", () => {
    const store = new BackgroundTaskList();
    const onCancel = vi.fn();
    store.startTask({ id: "decompose", type: "decompose", onCancel, withAbortController: true });
    const controller = store.get("decompose")!.abortController!;
    store.failTask("decompose", "boom");
    store.completeTask("decompose", "late");
    store.updateProgress("decompose", { current: 9, total: 9 });
    expect(store.get("decompose")).toMatchObject({ status: "error", message: "boom", progress: { current: 0, total: 0 } });
    store.cancelTask("decompose");
    expect(onCancel).not.toHaveBeenCalled();
    store.startTask({ id: "decompose", type: "decompose", onCancel, withAbortController: true });
    const fresh = store.get("decompose")!.abortController!;
    store.cancelTask("decompose");
    expect([controller.signal.aborted, fresh.signal.aborted, onCancel.mock.calls.length, store.getTasks()]).toEqual([false, true, 1, []]);
  });

  it("tells its readers of progress at most every 100 ms, and of the last count in the end", () => {
    const store = new BackgroundTaskList();
    const heard = vi.fn();
    store.subscribe(heard);
    store.startTask({ id: "sync:g", type: "sync", progress: { current: 0, total: 1000 } });
    for (let done = 1; done <= 1000; done += 1) {
      store.updateProgress("sync:g", { current: done, total: 1000 });
      vi.advanceTimersByTime(1);
    }
    vi.advanceTimersByTime(PROGRESS_NOTIFY_INTERVAL_MS);
    expect(heard.mock.calls.length).toBeLessThanOrEqual(12);
    expect(store.get("sync:g")!.progress.current).toBe(1000);
  });

  it.each([
    [{ current: 3, total: 0 }, "running", 0],
    [{ current: 2, total: 3 }, "running", 66],
    [{ current: 7, total: 3 }, "running", 100],
    [{ current: -1, total: 3 }, "running", 0],
    [{ current: 1, total: 3 }, "completed", 100],
  ] as const)("gives %o while %s %i percent", (progress, status, percent) => {
    expect(taskPercent({ progress, status })).toBe(percent);
  });
});

describe("the task reporter", () => {
  it("stops the work once per run, however often the card's stop is pressed", () => {
    const store = new BackgroundTaskList();
    const stop = vi.fn();
    const reporter = new TaskReporter(store, { id: "sync:g", type: "sync", label: "Drive", stop });
    reporter.report({ kind: "running", progress: { current: 0, total: 2 } });
    store.get("sync:g")!.onCancel!();
    reporter.report({ kind: "running", progress: { current: 1, total: 2 } });
    store.get("sync:g")!.onCancel!();
    expect(stop).toHaveBeenCalledTimes(1);
    reporter.report({ kind: "drop" });
    expect(store.getTasks()).toEqual([]);
    reporter.report({ kind: "running", progress: { current: 0, total: 0 } });
    store.get("sync:g")!.onCancel!();
    expect(stop).toHaveBeenCalledTimes(2);
  });
});

const idle: SyncRunView = { phase: "idle", progress: null, pull: null };
const aborted = Object.assign(new Error("The sync was stopped."), { name: "SyncAbortedError" });

describe("the sync watcher's events", () => {
  it.each([
    [
      "uploading with progress",
      { phase: "uploading", progress: { doneFiles: 2, totalFiles: 5 }, pull: null },
      null,
      { current: 2, total: 5 },
    ],
    ["downloading", { phase: "downloading", progress: null, pull: { doneItems: 1, totalItems: 3 } }, null, { current: 1, total: 3 }],
    ["clearing", { phase: "clearing", progress: null, pull: { doneItems: 4, totalItems: 9 } }, null, { current: 4, total: 9 }],
    ["preparing", { phase: "preparing", progress: null, pull: null }, null, { current: 0, total: 0 }],
    ["a pending request before the run shows", idle, { status: "pending", error: null }, { current: 0, total: 0 }],
  ] as const)("report %s as running", (_, snapshot, request, progress) => {
    expect(syncTaskEvent(snapshot, request, false)).toEqual({ kind: "running", progress });
  });

  it.each([
    ["success", { status: "success", error: null }, true, { kind: "done" }],
    ["a stop", { status: "error", error: aborted }, true, { kind: "drop" }],
    ["a failure", { status: "error", error: new Error("drive said no") }, true, { kind: "failed", message: "drive said no" }],
    ["a thrown text, as its text", { status: "error", error: "x" }, true, { kind: "failed", message: "x" }],
    ["no request", null, true, { kind: "drop" }],
    ["an end the card never showed", { status: "success", error: null }, false, { kind: "idle" }],
  ] as const)("turn an ended run with %s into its event", (_, request, showsRunning, event) => {
    expect(syncTaskEvent(idle, request, showsRunning)).toEqual(event);
  });
});

const translation = (change: Partial<BackgroundTranslationState>): BackgroundTranslationState => ({
  ...INITIAL_TRANSLATION_STATE,
  ...change,
});

describe("the translation watcher's events", () => {
  it.each([
    [
      "running",
      translation({ status: "running", pendingCount: 3, completedCount: 2 }),
      false,
      { kind: "running", progress: { current: 2, total: 5 } },
    ],
    [
      "waiting to retry",
      translation({ status: "waiting_retry", pendingCount: 1 }),
      true,
      { kind: "running", progress: { current: 0, total: 1 } },
    ],
    ["paused by the user with tags left", translation({ status: "paused_by_user", pendingCount: 4 }), true, { kind: "drop" }],
    ["stopped with tags given up", translation({ status: "completed", failedCount: 2 }), true, { kind: "failed", message: "2 failed" }],
    ["out of tags", translation({ status: "running", pendingCount: 0 }), true, { kind: "done", message: null }],
    [
      "out of tags with some given up",
      translation({ status: "running", pendingCount: 0, failedCount: 1 }),
      true,
      { kind: "failed", message: "1 failed" },
    ],
    ["idle, never shown", translation({}), false, { kind: "idle" }],
  ] as const)("%s", (_, state, showsRunning, event) => {
    expect(translateTaskEvent(state, showsRunning, failedNote)).toEqual(event);
  });
});

describe("the analysis watcher's batch", () => {
  const task = (status: AnalysisTask["status"]): AnalysisTask => ({ status });

  it("counts a batch until none is active, then reports all failed as failed and some failed as done", () => {
    const batch = new AnalysisBatch();
    expect(batch.next({}, failedNote)).toEqual({ kind: "idle" });
    expect(batch.next({ a: task("processing"), b: task("pending") }, failedNote)).toEqual({
      kind: "running",
      progress: { current: 0, total: 2 },
    });
    expect(batch.next({ b: task("processing"), c: task("pending") }, failedNote)).toEqual({
      kind: "running",
      progress: { current: 1, total: 3 },
    });
    expect(batch.next({ c: task("error") }, failedNote)).toEqual({ kind: "done", message: "1 failed" });
    expect(batch.next({ c: task("error") }, failedNote)).toEqual({ kind: "idle" });

    for (const id of ["x", "y", "z"]) batch.next({ [id]: task("processing") }, failedNote);
    expect(batch.next({ x: task("error"), y: task("error"), z: task("error") }, failedNote)).toEqual({
      kind: "failed",
      message: "3 failed",
    });
    batch.next({ q: task("pending") }, failedNote);
    expect(batch.next({}, failedNote)).toEqual({ kind: "done", message: null });
  });
});
