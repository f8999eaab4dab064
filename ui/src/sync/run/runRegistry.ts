// The sync runs in progress, one per provider, with the snapshot the screens show, and the
// pause, resume and stop handle that a run's workers consult.
import { callEach } from "../../ipc/callEach";

export type SyncRunPhase = "idle" | "preparing" | "downloading" | "uploading" | "clearing";
export type SyncRunStage = null | "metadata" | "files";

export interface SyncRunSnapshot<Progress = unknown, Pull = unknown> {
  readonly phase: SyncRunPhase;
  readonly stage: SyncRunStage;
  readonly progress: Progress | null;
  readonly pull: Pull | null;
}

export class SyncAlreadyRunningError extends Error {
  override name = "SyncAlreadyRunningError";
  constructor() {
    super("A sync is already running for this provider.");
  }
}

export const IDLE_SYNC_SNAPSHOT: SyncRunSnapshot = Object.freeze({ phase: "idle", stage: null, progress: null, pull: null });

export class SyncRunControl {
  private paused = false;
  private aborted = false;
  private readonly controller = new AbortController();
  private waiters: Array<() => void> = [];
  private readonly listeners = new Set<() => void>();

  get signal(): AbortSignal {
    return this.controller.signal;
  }

  isPaused(): boolean {
    return this.paused;
  }

  isAborted(): boolean {
    return this.aborted;
  }

  pause(): void {
    if (this.paused || this.aborted) return;
    this.paused = true;
    this.changed();
  }

  resume(): void {
    if (!this.paused) return;
    this.paused = false;
    this.release();
    this.changed();
  }

  abort(): void {
    if (this.aborted) return;
    this.aborted = true;
    this.controller.abort();
    this.release();
    this.changed();
  }

  /** Waits out `ms`, or less when the run is or becomes stopped. */
  sleep(ms: number): Promise<void> {
    if (this.aborted) return Promise.resolve();
    return new Promise((done) => {
      const finish = () => {
        clearTimeout(timer);
        this.signal.removeEventListener("abort", finish);
        done();
      };
      const timer = setTimeout(finish, ms);
      this.signal.addEventListener("abort", finish);
    });
  }

  /** At once unless paused; while paused, until resumed ("go") or stopped ("aborted"). */
  async gate(): Promise<"go" | "aborted"> {
    while (this.paused && !this.aborted) {
      await new Promise<void>((released) => this.waiters.push(released));
    }
    return this.aborted ? "aborted" : "go";
  }

  onChange(listener: () => void): () => void {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => void this.listeners.delete(entry);
  }

  private release(): void {
    const waiting = this.waiters;
    this.waiters = [];
    for (const wake of waiting) wake();
  }

  private changed(): void {
    callEach(this.listeners);
  }
}

interface Run {
  snapshot: SyncRunSnapshot;
  control: SyncRunControl;
  settled: Promise<void>;
  settle: () => void;
}

export class RunRegistry {
  private readonly runs = new Map<string, Run>();
  private readonly listeners = new Set<() => void>();

  subscribe(listener: () => void): () => void {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => void this.listeners.delete(entry);
  }

  getSnapshot(provider: string): SyncRunSnapshot {
    return this.runs.get(provider)?.snapshot ?? IDLE_SYNC_SNAPSHOT;
  }

  isActive(provider: string): boolean {
    return this.runs.has(provider);
  }

  isAnyActive(): boolean {
    return this.runs.size > 0;
  }

  begin(provider: string): SyncRunControl {
    if (this.runs.has(provider)) throw new SyncAlreadyRunningError();
    const control = new SyncRunControl();
    let settle!: () => void;
    const settled = new Promise<void>((done) => (settle = done));
    this.runs.set(provider, { snapshot: { phase: "preparing", stage: null, progress: null, pull: null }, control, settled, settle });
    this.notify();
    return control;
  }

  setPhase(provider: string, phase: SyncRunPhase): void {
    this.update(provider, { phase });
  }

  setStage(provider: string, stage: SyncRunStage): void {
    this.update(provider, { stage, progress: null });
  }

  setProgress(provider: string, progress: unknown): void {
    this.update(provider, { progress });
  }

  setPullProgress(provider: string, pull: unknown): void {
    this.update(provider, { pull });
  }

  end(provider: string): void {
    const run = this.runs.get(provider);
    if (!run) return;
    this.runs.delete(provider);
    run.settle();
    this.notify();
  }

  pause(provider: string): void {
    this.runs.get(provider)?.control.pause();
  }

  resume(provider: string): void {
    this.runs.get(provider)?.control.resume();
  }

  abort(provider: string): void {
    this.runs.get(provider)?.control.abort();
  }

  /** Stops the provider's run and completes once it has ended; at once without a run. */
  async abortAndWait(provider: string): Promise<void> {
    const run = this.runs.get(provider);
    if (!run) return;
    run.control.abort();
    await run.settled;
  }

  private update(provider: string, change: Partial<SyncRunSnapshot>): void {
    const run = this.runs.get(provider);
    if (!run) return;
    run.snapshot = { ...run.snapshot, ...change };
    this.notify();
  }

  private notify(): void {
    callEach(this.listeners);
  }
}

/** The one registry of the page. */
export const SyncRunRegistry = new RunRegistry();
