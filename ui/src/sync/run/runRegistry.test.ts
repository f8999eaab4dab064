// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { IDLE_SYNC_SNAPSHOT, RunRegistry, SyncRunControl } from "./runRegistry";

afterEach(() => vi.useRealTimers());

describe("the sync run registry", () => {
  it("answers one shared idle snapshot for a provider without a run", () => {
    const registry = new RunRegistry();
    expect(registry.getSnapshot("a")).toBe(registry.getSnapshot("a"));
    expect(registry.getSnapshot("a")).toBe(IDLE_SYNC_SNAPSHOT);
    expect(registry.isAnyActive()).toBe(false);
  });

  it("allows one run per provider, notifies each change, and reads idle again after end", () => {
    const registry = new RunRegistry();
    const seen: string[] = [];
    const unsubscribe = registry.subscribe(() => seen.push(registry.getSnapshot("a").phase));
    registry.begin("a");
    expect(() => registry.begin("a")).toThrow(
      expect.objectContaining({ name: "SyncAlreadyRunningError", message: "A sync is already running for this provider." }),
    );
    registry.begin("b");
    expect(registry.isActive("a") && registry.isActive("b") && registry.isAnyActive()).toBe(true);

    registry.setPhase("a", "uploading");
    registry.setProgress("a", { percent: 10 });
    registry.setPullProgress("a", { doneItems: 1 });
    const before = registry.getSnapshot("a");
    registry.setStage("a", "files");
    expect(registry.getSnapshot("a")).toEqual({ phase: "uploading", stage: "files", progress: null, pull: { doneItems: 1 } });
    expect(registry.getSnapshot("a")).not.toBe(before);

    registry.end("a");
    registry.setProgress("a", { percent: 50 });
    registry.pause("a");
    expect(registry.getSnapshot("a")).toBe(IDLE_SYNC_SNAPSHOT);
    expect(registry.isActive("a")).toBe(false);
    unsubscribe();
    registry.end("b");
    expect(seen).toEqual(["preparing", "preparing", "uploading", "uploading", "uploading", "uploading", "idle"]);
  });

  it("completes abortAndWait at once without a run, and only after end with one", async () => {
    const registry = new RunRegistry();
    await registry.abortAndWait("none");
    const control = registry.begin("a");
    let done = false;
    const waiting = registry.abortAndWait("a").then(() => (done = true));
    await Promise.resolve();
    expect(control.isAborted()).toBe(true);
    expect(control.signal.aborted).toBe(true);
    expect(done).toBe(false);
    registry.end("a");
    await waiting;
    expect(done).toBe(true);
  });
});

describe("the run control", () => {
  it("parks the gate while paused and lets it go on resume", async () => {
    const control = new SyncRunControl();
    const changes: string[] = [];
    control.onChange(() => changes.push(control.isPaused() ? "paused" : "running"));
    expect(await control.gate()).toBe("go");
    control.pause();
    control.pause();
    const gate = control.gate();
    control.resume();
    expect(await gate).toBe("go");
    expect(changes).toEqual(["paused", "running"]);
  });

  it("wakes a paused gate and a pending sleep with the stop, and stays stopped", async () => {
    vi.useFakeTimers();
    const control = new SyncRunControl();
    control.pause();
    const gate = control.gate();
    const sleep = control.sleep(60_000);
    control.abort();
    expect(await gate).toBe("aborted");
    await sleep;
    expect(vi.getTimerCount()).toBe(0);
    expect(await control.gate()).toBe("aborted");
    await control.sleep(1000);

    const stopped = new SyncRunControl();
    stopped.abort();
    stopped.pause();
    expect(stopped.isPaused()).toBe(false);
  });

  it("sleeps the whole time when nothing stops it", async () => {
    vi.useFakeTimers();
    const control = new SyncRunControl();
    let woke = false;
    void control.sleep(1000).then(() => (woke = true));
    await vi.advanceTimersByTimeAsync(999);
    expect(woke).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(woke).toBe(true);
  });
});
