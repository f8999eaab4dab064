import { act, fireEvent, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DecomposeQueueContext, type AnalysisTask, type DecomposeQueue } from "../../library/analysisQueue";
import { useAppNavigation } from "../../shell";
import { renderInApp } from "../../testing/renderInApp";
import { BackgroundTranslationContext, type BackgroundTranslation } from "../../translation/queries";
import { INITIAL_TRANSLATION_STATE, type BackgroundTranslationState } from "../../translation/translationQueue";
import { RunRegistry } from "../run/runRegistry";
import { startSyncRun } from "../settings/queries";
import { fakeSyncApi, RUN_RESULT } from "../testing/fakeSyncApi";
import { BackgroundTaskList } from "./backgroundTaskStore";
import { BackgroundTaskPanel } from "./BackgroundTaskPanel";
import { BackgroundTaskReporters } from "./BackgroundTaskReporters";

function Where() {
  const { view } = useAppNavigation();
  return <output data-testid="view">{JSON.stringify(view)}</output>;
}

let setAnalyses: (tasks: Record<string, AnalysisTask>) => void = () => {};
let setTranslation: (state: BackgroundTranslationState) => void = () => {};
const pause = vi.fn();
const cancelAllAnalyses = vi.fn();

function Areas({ children }: { children: React.ReactNode }) {
  const [tasks, setTasks] = useState<Record<string, AnalysisTask>>({});
  const [state, setState] = useState(INITIAL_TRANSLATION_STATE);
  setAnalyses = setTasks;
  setTranslation = setState;
  const queue = { available: true, tasks, cancelAllAnalyses } as unknown as DecomposeQueue;
  const engine = { state, pause } as unknown as BackgroundTranslation;
  return (
    <DecomposeQueueContext.Provider value={queue}>
      <BackgroundTranslationContext.Provider value={engine}>{children}</BackgroundTranslationContext.Provider>
    </DecomposeQueueContext.Provider>
  );
}

function mount() {
  const store = new BackgroundTaskList();
  const registry = new RunRegistry();
  const { client } = renderInApp(
    <>
      <BackgroundTaskReporters store={store} registry={registry} />
      <BackgroundTaskPanel store={store} />
      <Where />
    </>,
    { wrapper: Areas },
  );
  return { store, registry, client };
}

describe("the background-task panel", () => {
  beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: true }));
  afterEach(() => vi.useRealTimers());

  it("shows nothing without work, a sync card that opens the sync settings, and drops the card of a run that ended without a request", () => {
    const { registry } = mount();
    expect(screen.queryByRole("list")).toBeNull();
    act(() => {
      registry.begin("google_drive");
      registry.setPhase("google_drive", "uploading");
      registry.setProgress("google_drive", { doneFiles: 1, totalFiles: 4 });
    });
    act(() => vi.advanceTimersByTime(100));
    const card = screen.getByTitle("Open sync settings");
    expect(card.textContent).toContain("Google Drive: Syncing… (1 / 4)");
    expect(within(card).getByRole("progressbar").getAttribute("aria-valuenow")).toBe("25");
    fireEvent.click(card);
    expect(screen.getByTestId("view").textContent).toContain('"category":"sync"');
    // The run ends without a request of the data cache: the card drops, as for a stop.
    act(() => registry.end("google_drive"));
    act(() => vi.advanceTimersByTime(100));
    expect(screen.queryByRole("list")).toBeNull();
  });

  it.each([
    ["completes and goes about 2.9 s later", async () => ({ ...RUN_RESULT }), 2_700],
    ["is stopped and goes at once", () => Promise.reject(Object.assign(new Error("stopped"), { name: "SyncAbortedError" })), 0],
  ])("shows a sync run that %s", async (_, outcome, stays) => {
    const { registry, client } = mount();
    let finish: () => void = () => {};
    const api = fakeSyncApi({
      registry,
      runSync: vi.fn(async () => {
        registry.begin("google_drive");
        await new Promise<void>((done) => (finish = done));
        registry.end("google_drive");
        return outcome();
      }),
    });
    act(() => startSyncRun(client, api, "google_drive", "sync"));
    await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    expect(screen.getByTitle("Open sync settings").textContent).toBe("Google Drive: Syncing…");
    await act(async () => {
      finish();
      await vi.advanceTimersByTimeAsync(100);
    });
    if (stays > 0) expect(screen.getByTitle("Open sync settings").textContent).toBe("Google Drive: Sync complete");
    act(() => vi.advanceTimersByTime(stays));
    if (stays > 0) expect(screen.queryByRole("list")).not.toBeNull();
    act(() => vi.advanceTimersByTime(stays > 0 ? 200 : 1));
    expect(screen.queryByRole("list")).toBeNull();
  });

  it("reports a translation pass with its detail dialog, and a user's pause drops the card", () => {
    mount();
    act(() => setTranslation({ ...INITIAL_TRANSLATION_STATE, status: "running", pendingCount: 6, completedCount: 2 }));
    fireEvent.click(screen.getByTitle("Show details"));
    const dialog = screen.getByRole("dialog", { name: "Background translation" });
    expect(dialog.textContent).toContain("2 / 8 (25%)");
    expect(dialog.textContent).toContain("Stopping pauses translation. Resume it from Settings > AI > Background translation.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Stop" }));
    expect(pause).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => setTranslation({ ...INITIAL_TRANSLATION_STATE, status: "paused_by_user", pendingCount: 6, completedCount: 2 }));
    expect(screen.queryByText(/Translat/)).toBeNull();
  });

  it("turns an analysis batch that all failed into a failed card that stays until dismissed, and a finished one into 100 percent", () => {
    mount();
    act(() => setAnalyses({ a: { status: "processing" }, b: { status: "pending" }, c: { status: "pending" } }));
    expect(screen.getByTitle("Show details").textContent).toContain("Analyzing images… (0 / 3)");
    act(() => setAnalyses({ a: { status: "error" }, b: { status: "error" }, c: { status: "error" } }));
    const card = screen.getByTitle("Show details");
    expect(card.textContent).toContain("Analysis failed");
    expect(card.textContent).toContain("3 failed");
    act(() => vi.advanceTimersByTime(10_000));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("list")).toBeNull();

    act(() => setAnalyses({ d: { status: "processing" } }));
    act(() => setAnalyses({}));
    expect(screen.getByTitle("Show details").textContent).toContain("Analysis complete");
    fireEvent.click(screen.getByTitle("Show details"));
    expect(screen.getByRole("dialog", { name: "Image analysis" }).textContent).toContain("1 / 1 (100%)");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    act(() => vi.advanceTimersByTime(2_899));
    expect(screen.queryByRole("list")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByRole("list")).toBeNull();
  });
});
