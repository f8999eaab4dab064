// The analysis queue: at most one analysis per image, run through one scheduler per provider,
// its result stored in order (usage, chunks, translations, subject type) and its task state kept
// for the screens. Plain state with a subscription, so the provider and tests drive the same code.
// This file is the road an analysis takes; beside it are the state (queueState), the batch's
// notices (batchNotices), the schedulers (schedulerPool), what is read and written per image
// (analysisRecords) and the sentences said (analysisMessages).
import type { QueryClient } from "@tanstack/react-query";
import { commands, unwrapCommandResult } from "../../ipc";
import type { AnalysisTask, DecomposeJob, DeepenJob } from "../../library/analysisQueue";
import { localizedCategoryLabel } from "../../library/categories";
import { coalesce } from "../../library/coalesce";
import { RELOAD_GAP_MS, invalidateAllImageViews } from "../../library/queries";
import { logTokenUsage } from "../../usage/logTokenUsage";
import { parseChunkKeywords } from "../parseChunkKeywords";
import { invalidatePromptChunks } from "../promptChunkQueries";
import { reportAnalysisError, UNSUPPORTED_DIALOG_COOLDOWN_MS, type AnalysisFeature } from "../pipeline/analysisErrors";
import { analysisCategoryKey } from "../pipeline/categoryPrompts";
import { saveCloudTranslations } from "../pipeline/cloudTranslations";
import { addLeftOut, answerToChunks, mergeDeepenTags, type LeftOut } from "../pipeline/merges";
import { isAbortError } from "../providers/modelCallErrors";
import { loadModelLibraries } from "../providers/modelLibraries";
import {
  appendChunks,
  damagedPictureName,
  findChunk,
  imageName,
  lastUsageOf,
  replaceChunks,
  saveSubjectType,
  usageLog,
} from "./analysisRecords";
import { appendMessage, deepenMessage, failureOf, imageFailedMessage, leftOutMessages, setupProblem } from "./analysisMessages";
import { createBatchNotices, type QueueVoice } from "./batchNotices";
import { createQueueState, isBusy } from "./queueState";
import { createSchedulerPool, type SchedulerFactory } from "./schedulerPool";

export { QUEUE_NOTICE_GAP_MS, type DecomposeQueueState } from "./queueState";

// The model call and its client libraries load with the first analysis, not with the first screen.
const loadAnalyses = (provider: string) => loadModelLibraries(provider).then(() => import("../pipeline/analyses"));

export interface DecomposeQueueDeps extends QueueVoice {
  queryClient: QueryClient;
  now?: () => number;
  createScheduler?: SchedulerFactory;
}

export type DecomposeQueueController = ReturnType<typeof createDecomposeQueue>;

export function createDecomposeQueue(deps: DecomposeQueueDeps) {
  const now = deps.now ?? Date.now;
  const store = createQueueState();
  const pool = createSchedulerPool(deps.createScheduler);
  const batch = createBatchNotices(deps, () => Object.values(store.current().tasks).some(isBusy));
  let dismissedAt: number | null = null;

  function setTask(id: string, task: AnalysisTask | null): void {
    store.setTask(id, task);
    if (!isBusy(task ?? undefined)) batch.sayOutcome();
  }

  async function fail(
    error: unknown,
    id: string,
    imagePath: string,
    feature: AnalysisFeature,
    provider: string,
    keepTask: boolean,
  ): Promise<void> {
    pool.forgetCancel(id);
    if (isAbortError(error)) {
      setTask(id, null);
      return;
    }
    const texts = deps.texts();
    reportAnalysisError(error, feature, provider);
    const { message, connection, unsupported, reason } = failureOf(error, texts);
    // Noted before the task ends, so that the batch it may end says it. A connection problem is
    // the same for every image; anything else names the image it hit when it is alone.
    if (reason !== null) {
      batch.noteFailure(reason, connection ? reason : imageFailedMessage(texts, await imageName(id, imagePath), reason));
    }
    setTask(id, keepTask ? { status: "error", errorMessage: message, connectionError: connection ?? null } : null);
    if (unsupported && (dismissedAt === null || now() - dismissedAt >= UNSUPPORTED_DIALOG_COOLDOWN_MS)) {
      store.update({ unsupportedModelDialogOpen: true });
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
      const texts = deps.texts();
      const unreadable = texts.visionErrors.unreadableImage;
      batch.noteFailure(unreadable, imageFailedMessage(texts, damaged, unreadable));
      setTask(id, null);
      return null;
    }
    const problem = await setupProblem(provider, deps.texts);
    if (problem !== null) {
      batch.noteFailure(problem, problem);
      setTask(id, null);
      return null;
    }
    const context = await prepare();
    if (context === null) {
      setTask(id, null);
      return null;
    }
    const scheduler = await pool.schedulerFor(provider);
    if (pool.takeCancelled(id)) {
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

  /** Tells the user, naming the image, how many of an analysis's tags were left out, and by which bound. */
  async function noteLeftOut(id: string, imagePath: string, leftOut: LeftOut): Promise<void> {
    if (leftOut.tooLong === 0 && leftOut.chunkFull === 0) return;
    const name = await imageName(id, imagePath);
    for (const note of leftOutMessages(deps.texts(), leftOut, name)) deps.showToast(note, "info");
  }

  async function enqueueDecompose({ sourceImageId: id, imagePath, provider, mode = "replace" }: DecomposeJob): Promise<void> {
    if (isBusy(store.current().tasks[id])) return;
    pool.forgetCancel(id);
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
      store.update({ lastUsage: { ...store.current().lastUsage, [id]: lastUsageOf(provider, result) } });
      logTokenUsage(deps.queryClient, usageLog(provider, "decompose", id, result));
      const stored = mode === "append" ? await appendChunks(id, answer.chunks) : await replaceChunks(id, answer.chunks);
      const storedTags = stored.tags;
      await saveCloudTranslations(storedTags, result.tagTranslations, result.language);
      await saveSubjectType(id, result.subject.subject_type, mode);
      await reloadAnalysedViews();
      if (storedTags.length) store.update({ lastDecomposedTags: { sourceImageId: id, tags: storedTags } });
      // A first analysis joins its batch's notice; a re-analysis the user asked for says its own.
      if (mode === "replace") batch.noteCompleted();
      setTask(id, null);
      if (mode === "append") deps.showToast(appendMessage(deps.texts(), storedTags.length), "info");
      await noteLeftOut(id, imagePath, addLeftOut(answer.leftOut, stored.leftOut));
    } catch (error) {
      await fail(error, id, imagePath, "vision.decompose", provider, true);
    }
  }

  async function enqueueDeepen({ sourceImageId: id, imagePath, provider, category }: DeepenJob): Promise<void> {
    if (isBusy(store.current().tasks[id])) return;
    const key = analysisCategoryKey(category);
    if (key === null) return;
    const upper = category.trim().toUpperCase();
    const label = localizedCategoryLabel(upper, deps.texts(), deps.locale());
    const name = label.localized ?? label.english;
    pool.forgetCancel(id);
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
        deps.showToast(deepenMessage(texts, 0, name), "info");
        await noteLeftOut(id, imagePath, merge.leftOut);
        return;
      }
      unwrapCommandResult(await commands.updatePromptChunk(current.id, merge.text));
      const added = merge.added.map((tag) => tag.en);
      await saveCloudTranslations(added, result.tagTranslations ? merge.added.filter((tag) => tag.ko !== "") : null, result.language);
      await invalidatePromptChunks(deps.queryClient);
      store.update({ lastDecomposedTags: { sourceImageId: id, tags: added } });
      setTask(id, null);
      deps.showToast(deepenMessage(texts, added.length, name), "info");
      await noteLeftOut(id, imagePath, merge.leftOut);
    } catch (error) {
      await fail(error, id, imagePath, "vision.deepen", provider, false);
    }
  }

  function cancelAnalysis(id: string): void {
    if (!isBusy(store.current().tasks[id])) return;
    pool.cancel(id);
  }

  function cancelAllAnalyses(): void {
    pool.cancelAll(
      Object.entries(store.current().tasks)
        .filter(([, task]) => isBusy(task))
        .map(([id]) => id),
    );
  }

  return {
    getState: store.getState,
    getTasks: store.getTasks,
    subscribe: store.subscribe,
    enqueueDecompose,
    enqueueDeepen,
    cancelAnalysis,
    cancelAllAnalyses,
    holdBatch: batch.hold,
    dismissUnsupportedModelDialog(): void {
      dismissedAt = now();
      store.update({ unsupportedModelDialogOpen: false });
    },
  };
}
