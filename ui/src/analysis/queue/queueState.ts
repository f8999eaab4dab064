// The queue's state as the screens read it: each image's task, the last usage per image, the
// newest tags and whether the unsupported-model dialog is open. Its changes are pure functions;
// the store around them is current at once and tells the screens at most every
// QUEUE_NOTICE_GAP_MS.
import type { AnalysisTask, AnalysisUsage } from "../../library/analysisQueue";
import { throttled } from "../../shell";
import { timeStageWithRender } from "../../stageTiming";

/** The shortest time between two notices of the queue's changes to the screens. */
export const QUEUE_NOTICE_GAP_MS = 100;

export interface DecomposeQueueState {
  tasks: Readonly<Record<string, AnalysisTask>>;
  lastUsage: Readonly<Record<string, AnalysisUsage>>;
  lastDecomposedTags: { sourceImageId: string; tags: string[] } | null;
  unsupportedModelDialogOpen: boolean;
}

type DecomposedTags = DecomposeQueueState["lastDecomposedTags"];

export const isBusy = (task: AnalysisTask | undefined) => task?.status === "pending" || task?.status === "processing";

/**
 * The state with `patch` applied. New tags that land before the screens read the newest ones
 * (`read`: the value they last read) are added to the unread ones, so a reader that sees only the
 * newest value misses none.
 */
export function patched(state: DecomposeQueueState, patch: Partial<DecomposeQueueState>, read: DecomposedTags): DecomposeQueueState {
  const unread = state.lastDecomposedTags;
  if (patch.lastDecomposedTags && unread && unread !== read) {
    const tags = [...new Set([...unread.tags, ...patch.lastDecomposedTags.tags])];
    patch = { ...patch, lastDecomposedTags: { ...patch.lastDecomposedTags, tags } };
  }
  return { ...state, ...patch };
}

/** The tasks with the image's task set, or removed when `task` is null. */
export function withTask(tasks: DecomposeQueueState["tasks"], id: string, task: AnalysisTask | null): DecomposeQueueState["tasks"] {
  const next = { ...tasks };
  if (task) next[id] = task;
  else delete next[id];
  return next;
}

export function createQueueState() {
  let state: DecomposeQueueState = { tasks: {}, lastUsage: {}, lastDecomposedTags: null, unsupportedModelDialogOpen: false };
  const listeners = new Set<() => void>();
  // The newest tags as the screens last read them.
  let readTags: DecomposedTags = null;

  // A burst of analyses changes their tasks many times a second. The state is current at once,
  // but the screens hear of it at most every QUEUE_NOTICE_GAP_MS, so one render covers them all.
  const notify = throttled(
    () =>
      timeStageWithRender("analysis queue update", () => {
        for (const listener of [...listeners]) listener();
      }),
    QUEUE_NOTICE_GAP_MS,
  );

  function update(patch: Partial<DecomposeQueueState>): void {
    state = patched(state, patch, readTags);
    notify();
  }

  return {
    /** The state as the screens read it: the newest tags count as read. */
    getState: () => {
      readTags = state.lastDecomposedTags;
      return state;
    },
    /** The state for the queue's own use: reading it does not count as reading the newest tags. */
    current: () => state,
    /** The tasks alone: reading them does not count as reading the newest tags. */
    getTasks: () => state.tasks,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    update,
    setTask(id: string, task: AnalysisTask | null): void {
      update({ tasks: withTask(state.tasks, id, task) });
    },
  };
}
