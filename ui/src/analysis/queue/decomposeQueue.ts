// The analysis queue: at most one analysis per image, run through one scheduler per provider,
// its result stored in order (usage, chunks, translations, subject type) and its task state kept
// for the screens. Plain state with a subscription, so the provider and tests drive the same code.
import type { QueryClient } from "@tanstack/react-query";
import { formatCount, interpolate, type UiTexts } from "../../i18n";
import { commands, unwrapCommandResult, type NewPromptChunk, type NewTokenUsageLog } from "../../ipc";
import type { AnalysisTask, AnalysisUsage, DecomposeJob, DeepenJob } from "../../library/analysisQueue";
import { localizedCategoryLabel } from "../../library/categories";
import { coalesce } from "../../library/coalesce";
import { isDamagedPicture } from "../../library/damagedPicture";
import { RELOAD_GAP_MS, invalidateAllImageViews } from "../../library/queries";
import { classifyConnectionError, connectionErrorText, notifyLocalChange, throttled, type ToastVariant } from "../../shell";
import { timeStageWithRender } from "../../stageTiming";
import { logTokenUsage } from "../../usage/logTokenUsage";
import { createIdleUnloader } from "../localServer/ollamaClient";
import { parseChunkKeywords } from "../parseChunkKeywords";
import { invalidatePromptChunks } from "../promptChunkQueries";
import type { DecomposeResult, DeepenResult } from "../pipeline/analyses";
import {
  isUnsupportedModelError,
  reportAnalysisError,
  UNSUPPORTED_DIALOG_COOLDOWN_MS,
  visionErrorMessage,
  type AnalysisFeature,
} from "../pipeline/analysisErrors";
import { analysisCategoryKey } from "../pipeline/categoryPrompts";
import { saveCloudTranslations } from "../pipeline/cloudTranslations";
import { NOTHING_LEFT_OUT, addLeftOut, answerToChunks, mergeAppendChunks, mergeDeepenTags, type LeftOut } from "../pipeline/merges";
import { visionSetupMessage } from "../providers/queries";
import { RequestScheduler, type SchedulerProfile } from "../providers/scheduler";
import { isAbortError } from "../providers/modelCallErrors";
import { loadModelLibraries } from "../providers/modelLibraries";
import { unloadVisionModel } from "../providers/visionCall";
import { checkVisionProviderReady, loadSchedulerProfile } from "../providers/visionSetup";

// The model call and its client libraries load with the first analysis, not with the first screen.
const loadAnalyses = (provider: string) => loadModelLibraries(provider).then(() => import("../pipeline/analyses"));

/** The shortest time between two notices of the queue's changes to the screens. */
export const QUEUE_NOTICE_GAP_MS = 100;

export interface DecomposeQueueState {
  tasks: Readonly<Record<string, AnalysisTask>>;
  lastUsage: Readonly<Record<string, AnalysisUsage>>;
  lastDecomposedTags: { sourceImageId: string; tags: string[] } | null;
  unsupportedModelDialogOpen: boolean;
}

export interface DecomposeQueueDeps {
  queryClient: QueryClient;
  /** The texts of the current language, read when a message is shown. */
  texts: () => UiTexts;
  locale: () => string;
  showToast: (message: string, variant?: ToastVariant) => void;
  now?: () => number;
  createScheduler?: (profile: SchedulerProfile, hooks: { onIdle?: () => void; onBusy?: () => void }) => RequestScheduler;
}

export type DecomposeQueueController = ReturnType<typeof createDecomposeQueue>;

function usageLog(
  provider: string,
  feature: "decompose" | "deepen",
  sourceImageId: string,
  result: DecomposeResult | DeepenResult,
): NewTokenUsageLog {
  return {
    provider,
    modelName: result.modelId,
    feature,
    sourceImageId,
    promptTokens: result.usage.inputTokens,
    completionTokens: result.usage.outputTokens,
    totalTokens: result.usage.totalTokens,
    durationMs: result.durationMs,
  };
}

const isBusy = (task: AnalysisTask | undefined) => task?.status === "pending" || task?.status === "processing";

export function createDecomposeQueue(deps: DecomposeQueueDeps) {
  const now = deps.now ?? Date.now;
  const createScheduler = deps.createScheduler ?? ((profile, hooks) => new RequestScheduler(profile, hooks));
  let state: DecomposeQueueState = { tasks: {}, lastUsage: {}, lastDecomposedTags: null, unsupportedModelDialogOpen: false };
  const listeners = new Set<() => void>();
  const schedulers = new Map<string, RequestScheduler>();
  const cancelled = new Set<string>();
  let dismissedAt: number | null = null;
  // A batch runs from the first analysis after the queue was idle until nothing is pending or
  // running and no caller holds it open (an import whose files are still coming). It says once
  // how many first analyses ended well, and once per reason how many pictures failed for it.
  let completedInBatch = 0;
  const failedInBatch = new Map<string, { count: number; alone: string }>();
  let holds = 0;

  // A burst of analyses changes their tasks many times a second. The state is current at once,
  // but the screens hear of it at most every QUEUE_NOTICE_GAP_MS, so one render covers them all.
  const notify = throttled(
    () =>
      timeStageWithRender("analysis queue update", () => {
        for (const listener of [...listeners]) listener();
      }),
    QUEUE_NOTICE_GAP_MS,
  );

  // The newest tags as the screens last read them. Analyses that end before the next read add
  // their tags to the unread ones, so a reader that sees only the newest value misses none.
  let readTags: DecomposeQueueState["lastDecomposedTags"] = null;

  function update(patch: Partial<DecomposeQueueState>): void {
    const unread = state.lastDecomposedTags;
    if (patch.lastDecomposedTags && unread && unread !== readTags) {
      const tags = [...new Set([...unread.tags, ...patch.lastDecomposedTags.tags])];
      patch = { ...patch, lastDecomposedTags: { ...patch.lastDecomposedTags, tags } };
    }
    state = { ...state, ...patch };
    notify();
  }

  function setTask(id: string, task: AnalysisTask | null): void {
    const tasks = { ...state.tasks };
    if (task) tasks[id] = task;
    else delete tasks[id];
    update({ tasks });
    if (!isBusy(task ?? undefined)) sayBatchOutcome();
  }

  /**
   * A picture of the batch that was not analysed, for `reason`; `alone` is what a batch of that
   * picture alone says.
   */
  function noteFailure(reason: string, alone: string): void {
    const noted = failedInBatch.get(reason);
    if (noted) noted.count += 1;
    else failedInBatch.set(reason, { count: 1, alone });
  }

  /** The batch's notices, once no analysis is pending or running and nothing holds it open. */
  function sayBatchOutcome(): void {
    if (holds > 0 || Object.values(state.tasks).some(isBusy)) return;
    const texts = deps.texts();
    const count = completedInBatch;
    completedInBatch = 0;
    if (count > 0) {
      const done = texts.imageToasts;
      deps.showToast(count === 1 ? done.decomposeComplete : interpolate(done.decomposeCompleteBatch, { count }), "info");
    }
    const failures = [...failedInBatch.entries()];
    failedInBatch.clear();
    for (const [reason, { count: failed, alone }] of failures) {
      const message =
        failed === 1 ? alone : interpolate(texts.visionErrors.batchFailed, { count: formatCount(deps.locale(), failed), reason });
      deps.showToast(message, "error");
    }
  }

  /** Keeps the batch open until the release is called (once; later calls do nothing). */
  function holdBatch(): () => void {
    holds += 1;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      holds -= 1;
      sayBatchOutcome();
    };
  }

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

  /** Whether the image was cancelled before its job reached the scheduler; forgets it. */
  function takeCancelled(id: string): boolean {
    return cancelled.delete(id);
  }

  /** The provider's setup problem as an error toast, or null when it is ready. */
  async function setupProblem(provider: string): Promise<string | null> {
    const problem = await checkVisionProviderReady(provider);
    return visionSetupMessage(deps.texts(), problem)?.message ?? null;
  }

  /** The name the user gave the image's file, or the stored file's name when it cannot be read. */
  async function imageName(id: string, imagePath: string): Promise<string> {
    const stored = imagePath.split("/").pop() ?? imagePath;
    try {
      return unwrapCommandResult(await commands.getSourceImage(id))?.originalName ?? stored;
    } catch {
      return stored;
    }
  }

  /** The image's name when its picture is marked damaged, else null. */
  async function damagedPictureName(id: string): Promise<string | null> {
    const image = unwrapCommandResult(await commands.getSourceImage(id));
    if (!image || !isDamagedPicture(image)) return null;
    return image.originalName ?? image.imageLocalPath.split("/").pop() ?? id;
  }

  async function fail(
    error: unknown,
    id: string,
    imagePath: string,
    feature: AnalysisFeature,
    provider: string,
    keepTask: boolean,
  ): Promise<void> {
    cancelled.delete(id);
    if (isAbortError(error)) {
      setTask(id, null);
      return;
    }
    const texts = deps.texts();
    reportAnalysisError(error, feature, provider);
    const connection = classifyConnectionError(error);
    const message = visionErrorMessage(error, texts);
    const unsupported = isUnsupportedModelError(error);
    // Noted before the task ends, so that the batch it may end says it. A connection problem is
    // the same for every image; anything else names the image it hit when it is alone.
    if (connection) {
      const reason = connectionErrorText(texts, connection);
      noteFailure(reason, reason);
    } else if (!unsupported) {
      noteFailure(message, interpolate(texts.visionErrors.imageFailed, { name: await imageName(id, imagePath), reason: message }));
    }
    setTask(id, keepTask ? { status: "error", errorMessage: message, connectionError: connection ?? null } : null);
    if (unsupported && (dismissedAt === null || now() - dismissedAt >= UNSUPPORTED_DIALOG_COOLDOWN_MS)) {
      update({ unsupportedModelDialogOpen: true });
    }
  }

  // Analyses that end together share the reload of the chunks and galleries they changed; the
  // galleries' reload is the one imports share too, so a burst of both reloads them once.
  const reloadAnalysedViews = coalesce(
    () => Promise.all([invalidatePromptChunks(deps.queryClient), invalidateAllImageViews(deps.queryClient)]),
    RELOAD_GAP_MS,
  );

  /**
   * The common road of both analyses: the readiness check, `prepare` (null ends the analysis
   * silently), then the job on the provider's scheduler with the image as its key. Null when the
   * analysis ended before its job; the task is then gone.
   */
  async function runScheduled<C, T>(
    id: string,
    provider: string,
    pending: AnalysisTask,
    processing: AnalysisTask,
    prepare: () => Promise<C | null>,
    job: (context: C, signal: AbortSignal) => Promise<T>,
  ): Promise<{ result: T; context: C } | null> {
    // A picture whose data does not decode is never sent to a model: it would only be billed.
    const damaged = await damagedPictureName(id);
    if (damaged !== null) {
      const texts = deps.texts().visionErrors;
      noteFailure(texts.unreadableImage, interpolate(texts.imageFailed, { name: damaged, reason: texts.unreadableImage }));
      setTask(id, null);
      return null;
    }
    const problem = await setupProblem(provider);
    if (problem !== null) {
      noteFailure(problem, problem);
      setTask(id, null);
      return null;
    }
    const context = await prepare();
    if (context === null) {
      setTask(id, null);
      return null;
    }
    const scheduler = await schedulerFor(provider);
    if (takeCancelled(id)) {
      setTask(id, null);
      return null;
    }
    const result = await scheduler.run(
      (signal) => {
        setTask(id, processing);
        return job(context, signal);
      },
      { key: id, onRetry: () => setTask(id, pending) },
    );
    return { result, context };
  }

  async function enqueueDecompose({ sourceImageId: id, imagePath, provider, mode = "replace" }: DecomposeJob): Promise<void> {
    if (isBusy(state.tasks[id])) return;
    cancelled.delete(id);
    setTask(id, { status: "pending" });
    // Everything from here on ends in a task state: a readiness check that throws must not
    // leave the image pending until reload.
    try {
      const ran = await runScheduled(
        id,
        provider,
        { status: "pending" },
        { status: "processing" },
        async () => true,
        (_ready, signal) =>
          loadAnalyses(provider).then(({ decomposeImage }) =>
            decomposeImage({ imagePath, provider, sourceImageId: id, abortSignal: signal }),
          ),
      );
      if (ran === null) return;
      const { result } = ran;
      const answer = answerToChunks(result.subject.tags);
      update({
        lastUsage: {
          ...state.lastUsage,
          [id]: {
            promptTokens: result.usage.inputTokens,
            completionTokens: result.usage.outputTokens,
            totalTokens: result.usage.totalTokens,
            durationMs: result.durationMs,
            provider,
            modelName: result.modelId,
            createdAt: new Date().toISOString(),
          },
        },
      });
      logTokenUsage(deps.queryClient, usageLog(provider, "decompose", id, result));
      const stored = mode === "append" ? await appendChunks(id, answer.chunks) : await replaceChunks(id, answer.chunks);
      const storedTags = stored.tags;
      await saveCloudTranslations(storedTags, result.tagTranslations, result.language);
      const subjectType = result.subject.subject_type;
      if (subjectType && (mode !== "append" || !unwrapCommandResult(await commands.getSourceImage(id))?.subjectType)) {
        unwrapCommandResult(await commands.updateSourceImageSubjectType(id, subjectType, "model"));
      }
      await reloadAnalysedViews();
      if (storedTags.length) update({ lastDecomposedTags: { sourceImageId: id, tags: storedTags } });
      // A first analysis joins its batch's notice; a re-analysis the user asked for says its own.
      if (mode === "replace") completedInBatch += 1;
      setTask(id, null);
      if (mode === "append") deps.showToast(appendMessage(storedTags.length), "info");
      await noteLeftOut(id, imagePath, addLeftOut(answer.leftOut, stored.leftOut));
    } catch (error) {
      await fail(error, id, imagePath, "vision.decompose", provider, true);
    }
  }

  function appendMessage(added: number): string {
    const texts = deps.texts();
    if (added === 0) return texts.redecompose.appendNothingNew;
    return interpolate(added === 1 ? texts.redecompose.appendedOne : texts.redecompose.appendedOther, { count: added });
  }

  /** Tells the user, naming the image, how many of an analysis's tags were left out, and by which bound. */
  async function noteLeftOut(id: string, imagePath: string, { tooLong, chunkFull }: LeftOut): Promise<void> {
    if (tooLong === 0 && chunkFull === 0) return;
    const texts = deps.texts().imageToasts;
    const name = await imageName(id, imagePath);
    if (tooLong > 0) {
      deps.showToast(interpolate(tooLong === 1 ? texts.tagsLeftOutOne : texts.tagsLeftOutOther, { count: tooLong, name }), "info");
    }
    if (chunkFull > 0) {
      deps.showToast(interpolate(chunkFull === 1 ? texts.tagsChunkFullOne : texts.tagsChunkFullOther, { count: chunkFull, name }), "info");
    }
  }

  /** The stored tags, and how many new ones the store would have refused. */
  type Stored = { tags: string[]; leftOut: LeftOut };

  async function replaceChunks(id: string, chunks: NewPromptChunk[]): Promise<Stored> {
    // An empty answer still clears the image's earlier chunks.
    unwrapCommandResult(await commands.savePromptChunks(id, chunks));
    notifyLocalChange();
    return { tags: chunks.flatMap((chunk) => parseChunkKeywords(chunk.textEn)), leftOut: NOTHING_LEFT_OUT };
  }

  async function appendChunks(id: string, chunks: NewPromptChunk[]): Promise<Stored> {
    const existing = unwrapCommandResult(await commands.listPromptChunks(id));
    const merge = mergeAppendChunks(existing, chunks);
    if (merge.added.length) {
      unwrapCommandResult(await commands.appendPromptChunks(id, merge.updates, merge.creates));
      notifyLocalChange();
    }
    return { tags: merge.added, leftOut: merge.leftOut };
  }

  async function findChunk(id: string, category: string) {
    const chunks = unwrapCommandResult(await commands.listPromptChunks(id));
    return chunks.find((chunk) => chunk.category.toUpperCase() === category);
  }

  async function enqueueDeepen({ sourceImageId: id, imagePath, provider, category }: DeepenJob): Promise<void> {
    if (isBusy(state.tasks[id])) return;
    const key = analysisCategoryKey(category);
    if (key === null) return;
    const upper = category.trim().toUpperCase();
    const label = localizedCategoryLabel(upper, deps.texts(), deps.locale());
    const name = label.localized ?? label.english;
    cancelled.delete(id);
    const deepenTask = (status: "pending" | "processing"): AnalysisTask => ({ status, kind: "deepen", category: upper });
    setTask(id, deepenTask("pending"));
    try {
      const ran = await runScheduled(
        id,
        provider,
        deepenTask("pending"),
        deepenTask("processing"),
        () => findChunk(id, upper).then((found) => found ?? null),
        (found, signal) =>
          loadAnalyses(provider).then(({ deepenCategory }) =>
            deepenCategory({
              imagePath,
              provider,
              sourceImageId: id,
              category: key,
              existingTags: parseChunkKeywords(found.textEn),
              abortSignal: signal,
            }),
          ),
      );
      if (ran === null) return;
      const { result, context: chunk } = ran;
      logTokenUsage(deps.queryClient, usageLog(provider, "deepen", id, result));
      const current = (await findChunk(id, upper)) ?? chunk;
      const merge = mergeDeepenTags(current.textEn, result.packedTags);
      const texts = deps.texts();
      if (merge.added.length === 0) {
        setTask(id, null);
        deps.showToast(interpolate(texts.deepen.nothingNew, { category: name }), "info");
        await noteLeftOut(id, imagePath, merge.leftOut);
        return;
      }
      unwrapCommandResult(await commands.updatePromptChunk(current.id, merge.text));
      const added = merge.added.map((tag) => tag.en);
      await saveCloudTranslations(added, result.tagTranslations ? merge.added.filter((tag) => tag.ko !== "") : null, result.language);
      await invalidatePromptChunks(deps.queryClient);
      update({ lastDecomposedTags: { sourceImageId: id, tags: added } });
      setTask(id, null);
      deps.showToast(
        interpolate(added.length === 1 ? texts.deepen.addedOne : texts.deepen.addedOther, { count: added.length, category: name }),
        "info",
      );
      await noteLeftOut(id, imagePath, merge.leftOut);
    } catch (error) {
      await fail(error, id, imagePath, "vision.deepen", provider, false);
    }
  }

  function cancelAnalysis(id: string): void {
    if (!isBusy(state.tasks[id])) return;
    cancelled.add(id);
    for (const scheduler of schedulers.values()) scheduler.cancel(id);
  }

  function cancelAllAnalyses(): void {
    for (const [id, task] of Object.entries(state.tasks)) if (isBusy(task)) cancelled.add(id);
    for (const scheduler of schedulers.values()) scheduler.cancelAll();
  }

  return {
    getState: () => {
      readTags = state.lastDecomposedTags;
      return state;
    },
    /** The tasks alone: reading them does not count as reading the newest tags. */
    getTasks: () => state.tasks,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    enqueueDecompose,
    enqueueDeepen,
    cancelAnalysis,
    cancelAllAnalyses,
    holdBatch,
    dismissUnsupportedModelDialog(): void {
      dismissedAt = now();
      update({ unsupportedModelDialogOpen: false });
    },
  };
}
