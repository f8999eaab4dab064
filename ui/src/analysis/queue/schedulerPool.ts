// One scheduler per provider, made with its first analysis and kept, its profile read again for
// every job so a changed rate tier applies to the next one. An image cancelled before its job
// reached a scheduler is remembered here, as no scheduler has it to cancel.
import { createIdleUnloader } from "../localServer/ollamaClient";
import { RequestScheduler, type SchedulerProfile } from "../providers/scheduler";
import { unloadVisionModel } from "../providers/visionCall";
import { loadSchedulerProfile } from "../providers/visionSetup";

export type SchedulerFactory = (profile: SchedulerProfile, hooks: { onIdle?: () => void; onBusy?: () => void }) => RequestScheduler;

export function createSchedulerPool(createScheduler: SchedulerFactory = (profile, hooks) => new RequestScheduler(profile, hooks)) {
  const schedulers = new Map<string, RequestScheduler>();
  const cancelled = new Set<string>();

  async function schedulerFor(provider: string): Promise<RequestScheduler> {
    const profile = await loadSchedulerProfile(provider);
    const existing = schedulers.get(provider);
    if (existing) {
      existing.setProfile(profile);
      return existing;
    }
    // The local model stays loaded while work keeps coming and is unloaded a minute after it stops.
    const unloader = provider === "ollama" ? createIdleUnloader(unloadVisionModel) : null;
    const scheduler = createScheduler(profile, unloader ? { onIdle: unloader.schedule, onBusy: unloader.cancel } : {});
    schedulers.set(provider, scheduler);
    return scheduler;
  }

  return {
    schedulerFor,
    /** Forgets an earlier cancel of the image, as a new analysis of it starts. */
    forgetCancel(id: string): void {
      cancelled.delete(id);
    },
    /** Whether the image was cancelled before its job reached the scheduler; forgets it. */
    takeCancelled(id: string): boolean {
      return cancelled.delete(id);
    },
    /** Cancels the image's analysis, whether its job is on a scheduler or not there yet. */
    cancel(id: string): void {
      cancelled.add(id);
      for (const scheduler of schedulers.values()) scheduler.cancel(id);
    },
    /** Cancels every job, and the analyses of `ids` not on a scheduler yet. */
    cancelAll(ids: Iterable<string>): void {
      for (const id of ids) cancelled.add(id);
      for (const scheduler of schedulers.values()) scheduler.cancelAll();
    },
  };
}
