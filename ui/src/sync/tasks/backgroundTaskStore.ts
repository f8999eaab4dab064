// The page's one list of long-running background work (a sync, the background translation, the
// analysis queue), which the panel at the bottom right shows as cards.
import { useSyncExternalStore } from "react";

export type BackgroundTaskType = "sync" | "translate" | "decompose";
export type BackgroundTaskStatus = "running" | "completed" | "error";

export interface TaskProgress {
  current: number;
  total: number;
}

export interface BackgroundTask {
  readonly id: string;
  readonly type: BackgroundTaskType;
  readonly status: BackgroundTaskStatus;
  readonly progress: TaskProgress;
  readonly label: string | null;
  readonly startedAt: number;
  readonly abortController: AbortController | null;
  readonly onCancel: (() => void) | null;
  readonly message: string | null;
  readonly finishedAt: number | null;
}

export interface StartTaskOptions {
  id: string;
  type: BackgroundTaskType;
  label?: string | null;
  progress?: TaskProgress;
  onCancel?: (() => void) | null;
  withAbortController?: boolean;
}

/** Progress may move many times a second; the cards need no more than this many redraws. */
export const PROGRESS_NOTIFY_INTERVAL_MS = 100;

const NO_PROGRESS: TaskProgress = Object.freeze({ current: 0, total: 0 });
const sameProgress = (a: TaskProgress, b: TaskProgress) => a.current === b.current && a.total === b.total;

export class BackgroundTaskList {
  private tasks: readonly BackgroundTask[] = [];
  private readonly listeners = new Set<() => void>();
  private progressTimer: ReturnType<typeof setTimeout> | null = null;
  private lastNotifiedAt = -Infinity;

  constructor(private readonly now: () => number = Date.now) {}

  getTasks = (): readonly BackgroundTask[] => this.tasks;

  subscribe = (listener: () => void): (() => void) => {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => void this.listeners.delete(entry);
  };

  get(id: string): BackgroundTask | undefined {
    return this.tasks.find((task) => task.id === id);
  }

  startTask(options: StartTaskOptions): void {
    const running = this.running(options.id);
    if (running) {
      const progress = options.progress && !sameProgress(options.progress, running.progress) ? options.progress : running.progress;
      this.replace({ ...running, label: options.label ?? null, onCancel: options.onCancel ?? null, progress });
      return;
    }
    const task: BackgroundTask = {
      id: options.id,
      type: options.type,
      status: "running",
      progress: options.progress ?? NO_PROGRESS,
      label: options.label ?? null,
      startedAt: this.now(),
      abortController: options.withAbortController ? new AbortController() : null,
      onCancel: options.onCancel ?? null,
      message: null,
      finishedAt: null,
    };
    // A task that starts again under the same id takes its finished card's place.
    const at = this.tasks.findIndex((entry) => entry.id === options.id);
    this.tasks = at < 0 ? [...this.tasks, task] : this.tasks.map((entry, index) => (index === at ? task : entry));
    this.notify();
  }

  updateProgress(id: string, progress: TaskProgress): void {
    const running = this.running(id);
    if (!running || sameProgress(running.progress, progress)) return;
    this.tasks = this.tasks.map((entry) => (entry === running ? { ...running, progress } : entry));
    this.notifyProgress();
  }

  completeTask(id: string, message?: string | null): void {
    const running = this.running(id);
    if (!running) return;
    const whole = Math.max(running.progress.current, running.progress.total);
    this.replace({
      ...running,
      status: "completed",
      progress: { current: whole, total: whole },
      message: message ?? null,
      finishedAt: this.now(),
    });
  }

  failTask(id: string, message?: string | null): void {
    const running = this.running(id);
    if (!running) return;
    this.replace({ ...running, status: "error", message: message ?? null, finishedAt: this.now() });
  }

  cancelTask(id: string): void {
    const task = this.get(id);
    if (!task) return;
    this.remove(id);
    if (task.status === "running") {
      task.abortController?.abort();
      task.onCancel?.();
    }
  }

  dismissTask(id: string): void {
    if (this.get(id)) this.remove(id);
  }

  reset(): void {
    if (this.tasks.length === 0) return;
    this.tasks = [];
    this.notify();
  }

  private running(id: string): BackgroundTask | undefined {
    const task = this.get(id);
    return task?.status === "running" ? task : undefined;
  }

  private replace(task: BackgroundTask): void {
    this.tasks = this.tasks.map((entry) => (entry.id === task.id ? task : entry));
    this.notify();
  }

  private remove(id: string): void {
    this.tasks = this.tasks.filter((entry) => entry.id !== id);
    this.notify();
  }

  private notifyProgress(): void {
    if (this.progressTimer !== null) return;
    const wait = this.lastNotifiedAt + PROGRESS_NOTIFY_INTERVAL_MS - this.now();
    if (wait <= 0) return this.notify();
    this.progressTimer = setTimeout(() => this.notify(), wait);
  }

  private notify(): void {
    if (this.progressTimer !== null) clearTimeout(this.progressTimer);
    this.progressTimer = null;
    this.lastNotifiedAt = this.now();
    for (const listener of [...this.listeners]) listener();
  }
}

/** The one store of the page. */
export const BackgroundTaskStore = new BackgroundTaskList();

export function useBackgroundTasks(store: BackgroundTaskList = BackgroundTaskStore): readonly BackgroundTask[] {
  return useSyncExternalStore(store.subscribe, store.getTasks);
}

/** A card's percent: 0 without a total, else the floor of the share, within 0..100; a completed task shows 100. */
export function taskPercent(task: Pick<BackgroundTask, "status" | "progress">): number {
  if (task.status === "completed") return 100;
  const { current, total } = task.progress;
  if (!(total > 0) || !Number.isFinite(current)) return 0;
  return Math.min(100, Math.max(0, Math.floor((current / total) * 100)));
}
