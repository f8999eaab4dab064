// What each kind of background work says about its task, and the reporter that turns those
// events into store calls. The watchers feed these from the sync runs, the translation engine
// and the analysis queue.
import { errorMessageText } from "../../ipc/errorTexts";
import type { AnalysisTask } from "../../library/analysisQueue";
import type { BackgroundTranslationState } from "../../translation/translationQueue";
import type { BackgroundTaskList, BackgroundTaskType, TaskProgress } from "./backgroundTaskStore";

export type TaskEvent =
  | { kind: "running"; progress: TaskProgress }
  | { kind: "done"; message?: string | null }
  | { kind: "failed"; message: string }
  | { kind: "drop" }
  | { kind: "idle" };

const IDLE: TaskEvent = { kind: "idle" };
const DROP: TaskEvent = { kind: "drop" };

export interface TaskReporterOptions {
  id: string;
  type: BackgroundTaskType;
  label: string | null;
  stop: () => void;
}

/** Turns one task's events into store calls; its stop runs once until the work reports again. */
export class TaskReporter {
  private stopped = false;

  constructor(
    private readonly store: BackgroundTaskList,
    public options: TaskReporterOptions,
  ) {}

  /** Whether the store shows this task running. */
  showsRunning(): boolean {
    return this.store.get(this.options.id)?.status === "running";
  }

  report(event: TaskEvent): void {
    const { id, type, label } = this.options;
    if (event.kind === "running") {
      const onCancel = () => {
        if (this.stopped) return;
        this.stopped = true;
        this.options.stop();
      };
      this.store.startTask({ id, type, label, progress: event.progress, onCancel });
      return;
    }
    this.stopped = false;
    if (event.kind === "done") this.store.completeTask(id, event.message ?? null);
    else if (event.kind === "failed") this.store.failTask(id, event.message);
    else if (event.kind === "drop" && this.showsRunning()) this.store.dismissTask(id);
  }
}

/** The parts of a sync run snapshot the task reads. */
export interface SyncRunView {
  phase: string;
  progress: { doneFiles: number; totalFiles: number } | null | unknown;
  pull: { doneItems: number; totalItems: number } | null | unknown;
}

/** The latest run request of a provider, as the data cache keeps it. */
export interface SyncRunRequest {
  status: "idle" | "pending" | "success" | "error";
  error: unknown;
}

const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const record = (value: unknown): Record<string, unknown> | null =>
  typeof value === "object" && value !== null ? (value as Record<string, unknown>) : null;

export function syncRunProgress(snapshot: SyncRunView): TaskProgress {
  const progress = record(snapshot.progress);
  const pull = record(snapshot.pull);
  if (snapshot.phase === "uploading" && progress) return { current: count(progress.doneFiles), total: count(progress.totalFiles) };
  if ((snapshot.phase === "downloading" || snapshot.phase === "clearing") && pull) {
    return { current: count(pull.doneItems), total: count(pull.totalItems) };
  }
  return { current: 0, total: 0 };
}

/**
 * `describe` gives a failure the screens explain in words of their own (a full disk) its text in
 * the interface's language; any other failure shows its message.
 */
export function syncTaskEvent(
  snapshot: SyncRunView,
  request: SyncRunRequest | null,
  showsRunning: boolean,
  describe: (error: unknown) => string | null = () => null,
): TaskEvent {
  if (snapshot.phase !== "idle" || request?.status === "pending") return { kind: "running", progress: syncRunProgress(snapshot) };
  if (!showsRunning) return IDLE;
  if (request?.status === "success") return { kind: "done" };
  if (request?.status === "error") {
    const error = request.error;
    if (error instanceof Error && error.name === "SyncAbortedError") return DROP;
    return { kind: "failed", message: describe(error) ?? errorMessageText(error) };
  }
  return DROP;
}

const TRANSLATING = new Set(["running", "waiting_retry", "paused_by_vision"]);

export function translateTaskEvent(
  state: BackgroundTranslationState | null,
  showsRunning: boolean,
  failedNote: (count: number) => string,
): TaskEvent {
  if (state && state.pendingCount > 0 && TRANSLATING.has(state.status)) {
    return { kind: "running", progress: { current: state.completedCount, total: state.completedCount + state.pendingCount } };
  }
  if (!showsRunning) return IDLE;
  // A pause with tags left is not the end of the work: the card goes rather than claim it is done.
  if (state && (state.status === "completed" || state.pendingCount === 0)) {
    // A run that gave tags up stopped short of its work: it never reads as complete.
    if (state.failedCount > 0) return { kind: "failed", message: failedNote(state.failedCount) };
    return { kind: "done", message: null };
  }
  return DROP;
}

const isActive = (task: AnalysisTask | undefined) => task?.status === "pending" || task?.status === "processing";

/** One run of the analysis queue, from the first queued image until none is active. */
export class AnalysisBatch {
  private seen = new Set<string>();
  private finished = new Set<string>();

  next(tasks: Readonly<Record<string, AnalysisTask>>, failedNote: (count: number) => string): TaskEvent {
    for (const [id, task] of Object.entries(tasks)) {
      if (!isActive(task)) continue;
      this.seen.add(id);
      this.finished.delete(id);
    }
    for (const id of this.seen) if (!isActive(tasks[id])) this.finished.add(id);
    if (this.seen.size === 0) return IDLE;
    const total = this.seen.size;
    if (this.finished.size < total) return { kind: "running", progress: { current: this.finished.size, total } };
    const failed = [...this.finished].filter((id) => tasks[id]?.status === "error").length;
    this.seen = new Set();
    this.finished = new Set();
    if (failed > 0 && failed >= total) return { kind: "failed", message: failedNote(failed) };
    return { kind: "done", message: failed > 0 ? failedNote(failed) : null };
  }
}
