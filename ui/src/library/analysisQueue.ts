// What the library screens read of the analysis queue: each image's task, the usage of its last
// analysis, and the actions that queue or cancel analyses. The queue itself provides this
// context; without one, no image has a task and nothing is queued.
import { createContext, useContext, useSyncExternalStore, type ComponentType } from "react";
import type { ConnectionErrorInfo } from "../shell";

export type AnalysisTaskStatus = "pending" | "processing" | "error";

export interface AnalysisTask {
  status: AnalysisTaskStatus;
  kind?: "decompose" | "deepen";
  /** The category of a deepen. */
  category?: string;
  connectionError?: ConnectionErrorInfo | null;
  errorMessage?: string | null;
}

export interface AnalysisUsage {
  promptTokens: number;
  completionTokens: number;
  totalTokens: number;
  durationMs: number | null;
  provider: string;
  modelName: string;
  createdAt: string;
}

export interface DecomposeJob {
  sourceImageId: string;
  /** The image file's absolute path. */
  imagePath: string;
  provider: string;
  /** "replace" (the default) stores the result in place of the image's chunks; "append" merges it in. */
  mode?: "replace" | "append";
}

export interface DeepenJob {
  sourceImageId: string;
  imagePath: string;
  provider: string;
  /** A chunk's category. */
  category: string;
}

/** What the image inspector shows for an analysis that failed, with a way to start it again. */
export interface AnalysisErrorBoxProps {
  task: AnalysisTask;
  provider: string;
  onRetry: () => void;
}

export interface DecomposeQueue {
  /** False until an analysis queue provides this context: analysis actions are then disabled. */
  available: boolean;
  tasks: Readonly<Record<string, AnalysisTask>>;
  lastUsage: Readonly<Record<string, AnalysisUsage>>;
  /** The image and tags of the latest analysis that added tags. */
  lastDecomposedTags: { sourceImageId: string; tags: string[] } | null;
  unsupportedModelDialogOpen: boolean;
  dismissUnsupportedModelDialog: () => void;
  /** Resolves when the analysis has ended, however it ended. */
  enqueueDecompose: (job: DecomposeJob) => Promise<void>;
  enqueueDeepen: (job: DeepenJob) => Promise<void>;
  cancelAnalysis: (sourceImageId: string) => void;
  cancelAllAnalyses: () => void;
  /**
   * Keeps the current batch of analyses open until the returned release is called, so that the
   * analyses a caller starts one by one (an import's files) say their outcome together.
   */
  holdBatch: () => () => void;
  /** The error box of a failed analysis, drawn by the queue's own area. */
  ErrorBox: ComponentType<AnalysisErrorBoxProps>;
}

const idleQueue: DecomposeQueue = {
  available: false,
  tasks: {},
  lastUsage: {},
  lastDecomposedTags: null,
  unsupportedModelDialogOpen: false,
  dismissUnsupportedModelDialog: () => {},
  enqueueDecompose: () => Promise.resolve(),
  enqueueDeepen: () => Promise.resolve(),
  cancelAnalysis: () => {},
  cancelAllAnalyses: () => {},
  holdBatch: () => () => {},
  // Without a queue no analysis runs, so none can fail.
  ErrorBox: () => null,
};

export const DecomposeQueueContext = createContext<DecomposeQueue>(idleQueue);

export function useDecomposeQueue(): DecomposeQueue {
  return useContext(DecomposeQueueContext);
}

/**
 * The tasks as a store of their own, so that a gallery card follows its own image's task: a
 * change to one task then renders that image's card, not every card on the screen.
 */
export interface AnalysisTaskStore {
  getTasks: () => Readonly<Record<string, AnalysisTask>>;
  subscribe: (listener: () => void) => () => void;
}

const noTasks: Readonly<Record<string, AnalysisTask>> = {};
export const AnalysisTaskStoreContext = createContext<AnalysisTaskStore>({ getTasks: () => noTasks, subscribe: () => () => {} });

/** One image's task; renders again only when that task changes. */
export function useAnalysisTask(sourceImageId: string): AnalysisTask | undefined {
  const store = useContext(AnalysisTaskStoreContext);
  return useSyncExternalStore(store.subscribe, () => store.getTasks()[sourceImageId]);
}

export function isBusyTask(task: AnalysisTask | undefined): boolean {
  return task?.status === "pending" || task?.status === "processing";
}
