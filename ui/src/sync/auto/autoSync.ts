// When sync runs by itself: a minute after the page starts, every half hour, and a few minutes
// after the last local change; and when an unfinished run from an earlier launch is picked up.

export const AUTO_SYNC_FIRST_DELAY_MS = 60_000;
export const AUTO_SYNC_INTERVAL_MS = 30 * 60_000;
export const AUTO_SYNC_CHANGE_DELAY_MS = 3 * 60_000;

export interface SchedulerTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const PAGE_TIMERS: SchedulerTimers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

export class AutoSyncScheduler {
  private first: unknown = null;
  private every: unknown = null;
  private change: unknown = null;

  constructor(
    private readonly trigger: () => void,
    private readonly timers: SchedulerTimers = PAGE_TIMERS,
  ) {}

  start(): void {
    this.stop();
    this.first = this.timers.setTimeout(() => {
      this.first = null;
      this.trigger();
    }, AUTO_SYNC_FIRST_DELAY_MS);
    this.every = this.timers.setInterval(() => this.trigger(), AUTO_SYNC_INTERVAL_MS);
  }

  /** A burst of changes gives one trigger, a few minutes after the last. */
  noteLocalChange(): void {
    if (this.change !== null) this.timers.clearTimeout(this.change);
    this.change = this.timers.setTimeout(() => {
      this.change = null;
      this.trigger();
    }, AUTO_SYNC_CHANGE_DELAY_MS);
  }

  stop(): void {
    if (this.first !== null) this.timers.clearTimeout(this.first);
    if (this.change !== null) this.timers.clearTimeout(this.change);
    if (this.every !== null) this.timers.clearInterval(this.every);
    this.first = this.every = this.change = null;
  }
}

export interface AutoSyncConditions {
  autoEnabled: boolean;
  connected: boolean;
  unlocked: boolean;
  /** A run of the provider is active or being started. */
  running: boolean;
  lastSyncedAt: string | null | undefined;
}

/** The first sync of a provider is always the user's own. */
export function isAutoSyncAllowed(c: AutoSyncConditions): boolean {
  return c.autoEnabled && c.connected && c.unlocked && !c.running && typeof c.lastSyncedAt === "string" && c.lastSyncedAt !== "";
}

export interface AutoResumeConditions {
  autoEnabled: boolean;
  connected: boolean;
  unlocked: boolean;
  running: boolean;
  /** Auto-resume already acted on this provider since the page loaded. */
  tried: boolean;
  /** The stored time of the last stop; undefined until it has been read. */
  cancelledAt: string | null | undefined;
  interruptedRun: { errorClass: string | null; startedAt: string } | null | undefined;
  interruptedPull: { startedAt: string } | null | undefined;
  /** When the page loaded, in milliseconds. */
  launchStart: number;
}

/** Errors the user must deal with first: a rejected sign-in and a full drive. */
const NOT_RESUMED = new Set(["auth", "quota_exceeded"]);

/** A stored time as milliseconds; "YYYY-MM-DD HH:MM:SS" is UTC. */
export function parseStoredTime(text: string): number {
  const plain = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2})$/.exec(text.trim());
  return Date.parse(plain ? `${plain[1]}T${plain[2]}Z` : text);
}

export function shouldAutoResume(c: AutoResumeConditions): boolean {
  if (!c.autoEnabled || !c.connected || !c.unlocked || c.running || c.tried || c.cancelledAt === undefined) return false;
  const cancelled = c.cancelledAt === null ? NaN : parseStoredTime(c.cancelledAt);
  const resumable = (startedAt: string) => {
    const started = parseStoredTime(startedAt);
    return Number.isFinite(started) && started < c.launchStart && !(Number.isFinite(cancelled) && started <= cancelled);
  };
  const run = c.interruptedRun;
  if (run && !NOT_RESUMED.has(run.errorClass ?? "") && resumable(run.startedAt)) return true;
  return !!c.interruptedPull && resumable(c.interruptedPull.startedAt);
}
