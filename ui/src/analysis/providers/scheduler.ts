// The per-provider queue every model call runs through: bounded concurrency, a minimum spacing
// between starts, retries of transient failures, and cancellation by key. The clock, the timers
// and the random source are injectable so tests can drive it.
import { DEFAULT_MAX_RETRIES, classifyRetryableError, createAbortError, retryDelayMs, type RetryableKind } from "./modelCallErrors";

export interface SchedulerProfile {
  concurrency: number;
  minIntervalMs: number;
  retryNetworkErrors: boolean;
}

export type RateTier = "free" | "paid";

export function normalizeRateTier(value: string | null | undefined): RateTier {
  return value === "paid" ? "paid" : "free";
}

export function schedulerProfileFor(provider: string, tier: RateTier): SchedulerProfile {
  switch (provider) {
    case "gemini":
      return tier === "paid"
        ? { concurrency: 3, minIntervalMs: 0, retryNetworkErrors: true }
        : { concurrency: 2, minIntervalMs: 1500, retryNetworkErrors: true };
    case "openai":
    case "anthropic":
      return { concurrency: 3, minIntervalMs: 0, retryNetworkErrors: true };
    case "ollama":
      return { concurrency: 1, minIntervalMs: 0, retryNetworkErrors: false };
    default:
      return { concurrency: 2, minIntervalMs: 0, retryNetworkErrors: false };
  }
}

export interface RetryNotice {
  retry: number;
  delayMs: number;
  reason: RetryableKind;
}

export interface JobHooks {
  key?: string;
  onRetry?: (notice: RetryNotice) => void;
}

export type Job<T> = (signal: AbortSignal) => Promise<T>;

export interface SchedulerEntry {
  job: Job<unknown>;
  controller: AbortController;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
  hooks?: JobHooks;
  retries: number;
  notBefore: number;
}

export interface SchedulerClock {
  now(): number;
  setTimer(callback: () => void, delayMs: number): unknown;
  clearTimer(handle: unknown): void;
}

const PLATFORM_CLOCK: SchedulerClock = {
  now: () => Date.now(),
  setTimer: (callback, delayMs) => setTimeout(callback, delayMs),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface SchedulerOptions {
  onIdle?: () => void;
  onBusy?: () => void;
  random?: () => number;
  maxRetries?: number;
  clock?: SchedulerClock;
}

export class RequestScheduler {
  private profile: SchedulerProfile;
  private readonly maxRetries: number;
  private readonly random: () => number;
  private readonly clock: SchedulerClock;
  private readonly onIdle?: () => void;
  private readonly onBusy?: () => void;
  private readonly waiting: SchedulerEntry[] = [];
  private readonly active = new Set<SchedulerEntry>();
  private running = 0;
  private lastStartAt = Number.NEGATIVE_INFINITY;
  private timer: unknown = undefined;

  constructor(profile: SchedulerProfile, options: SchedulerOptions = {}) {
    this.profile = profile;
    this.maxRetries = options.maxRetries ?? DEFAULT_MAX_RETRIES;
    this.random = options.random ?? Math.random;
    this.clock = options.clock ?? PLATFORM_CLOCK;
    this.onIdle = options.onIdle;
    this.onBusy = options.onBusy;
  }

  get inFlight(): number {
    return this.running;
  }

  get queued(): number {
    return this.waiting.length;
  }

  setProfile(profile: SchedulerProfile): void {
    this.profile = profile;
    this.pump();
  }

  run<T>(job: Job<T>, hooks?: JobHooks): Promise<T> {
    if (this.running === 0 && this.waiting.length === 0) this.onBusy?.();
    return new Promise<T>((resolve, reject) => {
      this.waiting.push({
        job: job as Job<unknown>,
        controller: new AbortController(),
        resolve: resolve as (value: unknown) => void,
        reject,
        hooks,
        retries: 0,
        notBefore: 0,
      });
      this.pump();
    });
  }

  cancel(key: string): boolean {
    return this.cancelWhere((entry) => entry.hooks?.key === key) > 0;
  }

  cancelAll(): number {
    return this.cancelWhere(() => true);
  }

  cancelWhere(predicate: (entry: SchedulerEntry) => boolean): number {
    let count = 0;
    for (const entry of this.waiting.filter(predicate)) {
      this.waiting.splice(this.waiting.indexOf(entry), 1);
      entry.controller.abort();
      entry.reject(createAbortError());
      count += 1;
    }
    for (const entry of [...this.active].filter(predicate)) {
      entry.controller.abort();
      entry.reject(createAbortError());
      this.settle(entry);
      count += 1;
    }
    this.pump();
    this.notifyIdleIfDrained();
    return count;
  }

  private pump(): void {
    if (this.timer !== undefined) {
      this.clock.clearTimer(this.timer);
      this.timer = undefined;
    }
    while (this.running < this.profile.concurrency && this.waiting.length > 0) {
      const head = this.waiting[0];
      const earliest = Math.max(head.notBefore, this.lastStartAt + this.profile.minIntervalMs);
      const now = this.clock.now();
      if (now < earliest) {
        this.timer = this.clock.setTimer(() => {
          this.timer = undefined;
          this.pump();
        }, earliest - now);
        return;
      }
      this.waiting.shift();
      this.start(head, now);
    }
  }

  private start(entry: SchedulerEntry, now: number): void {
    this.running += 1;
    this.lastStartAt = now;
    this.active.add(entry);
    const signal = entry.controller.signal;
    // Never inside start itself: a job that throws at once is then a failed promise like any other.
    Promise.resolve()
      .then(() => entry.job(signal))
      .then(
        (result) => {
          const wasActive = this.settle(entry);
          if (!signal.aborted) entry.resolve(result);
          if (wasActive) this.afterSettle();
        },
        (error: unknown) => {
          const wasActive = this.settle(entry);
          this.handleFailure(entry, error);
          if (wasActive) this.afterSettle();
        },
      );
  }

  private settle(entry: SchedulerEntry): boolean {
    if (!this.active.delete(entry)) return false;
    this.running -= 1;
    return true;
  }

  private afterSettle(): void {
    this.pump();
    this.notifyIdleIfDrained();
  }

  private notifyIdleIfDrained(): void {
    if (this.running === 0 && this.waiting.length === 0) this.onIdle?.();
  }

  private handleFailure(entry: SchedulerEntry, error: unknown): void {
    if (entry.controller.signal.aborted) return;
    const kind = classifyRetryableError(error);
    if (kind === undefined || (kind === "network" && !this.profile.retryNetworkErrors) || entry.retries >= this.maxRetries) {
      entry.reject(error);
      return;
    }
    const now = this.clock.now();
    const delayMs = retryDelayMs(entry.retries, error, this.random, now);
    entry.retries += 1;
    entry.notBefore = now + delayMs;
    this.waiting.unshift(entry);
    entry.hooks?.onRetry?.({ retry: entry.retries, delayMs, reason: kind });
  }
}
