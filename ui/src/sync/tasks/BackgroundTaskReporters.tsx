// The three watchers that report sync runs, the background translation and the analysis queue
// to the task store. Mounted once by the root.
import { useMutationState } from "@tanstack/react-query";
import { useCallback, useContext, useEffect, useRef, useState } from "react";
import { interpolate, useI18n, useT } from "../../i18n";
import { useDecomposeQueue } from "../../library/analysisQueue";
import { BackgroundTranslationContext } from "../../translation/queries";
import { SyncRunRegistry, type RunRegistry } from "../run/runRegistry";
import { diskFullCountsText } from "../settings/formats";
import { cancelSync, syncRunKey } from "../status/syncControl";
import { useRunSnapshot } from "../status/useRunSnapshot";
import { SYNC_PROVIDERS } from "../syncProviders";
import { BackgroundTaskStore, type BackgroundTaskList } from "./backgroundTaskStore";
import {
  AnalysisBatch,
  syncTaskEvent,
  translateTaskEvent,
  TaskReporter,
  type SyncRunRequest,
  type TaskReporterOptions,
} from "./taskEvents";

function useReporter(store: BackgroundTaskList, options: TaskReporterOptions): TaskReporter {
  const reporter = useRef<TaskReporter | null>(null);
  reporter.current ??= new TaskReporter(store, options);
  reporter.current.options = options;
  return reporter.current;
}

/** A download stopped by a full disk, in the interface's language: the disk, what is missing, how it goes on. */
function useDiskFullText(): (error: unknown) => string | null {
  const { t, locale } = useI18n();
  return useCallback(
    (error) => {
      const failure = error as { name?: unknown; diskFull?: unknown; totalItems?: unknown; doneItems?: unknown; remainingBytes?: unknown };
      if (failure?.name !== "SyncPullError" || failure.diskFull !== true) return null;
      const totalItems = Number(failure.totalItems) || 0;
      const remainingItems = totalItems - (Number(failure.doneItems) || 0);
      const remainingBytes = typeof failure.remainingBytes === "number" ? failure.remainingBytes : null;
      const counts = diskFullCountsText(t.sync.run, { totalItems, remainingItems, remainingBytes }, locale);
      return [t.sync.run.diskFullTitle, counts, t.sync.run.diskFullResume].join("\n");
    },
    [t, locale],
  );
}

function useFailedNote(): (count: number) => string {
  const t = useT();
  return useCallback((count) => interpolate(t.backgroundTasks.failedNote, { count }), [t]);
}

/** The latest run request of a provider in the data cache, or null before the first. */
export function useLatestSyncRun(provider: string): SyncRunRequest | null {
  const requests = useMutationState({
    filters: { mutationKey: syncRunKey(provider) },
    select: (mutation) => ({ status: mutation.state.status, error: mutation.state.error }) as SyncRunRequest,
  });
  return requests.at(-1) ?? null;
}

function SyncTaskWatcher({
  provider,
  label,
  store,
  registry,
}: {
  provider: string;
  label: string;
  store: BackgroundTaskList;
  registry: RunRegistry;
}) {
  const snapshot = useRunSnapshot(registry, provider);
  const request = useLatestSyncRun(provider);
  const describe = useDiskFullText();
  const reporter = useReporter(store, { id: `sync:${provider}`, type: "sync", label, stop: () => void cancelSync(provider, registry) });
  useEffect(
    () => reporter.report(syncTaskEvent(snapshot, request, reporter.showsRunning(), describe)),
    [reporter, snapshot, request, describe],
  );
  return null;
}

function TranslationTaskWatcher({ store }: { store: BackgroundTaskList }) {
  const engine = useContext(BackgroundTranslationContext);
  const failedNote = useFailedNote();
  const reporter = useReporter(store, { id: "translate", type: "translate", label: null, stop: () => engine?.pause() });
  const state = engine?.state ?? null;
  useEffect(() => reporter.report(translateTaskEvent(state, reporter.showsRunning(), failedNote)), [reporter, state, failedNote]);
  return null;
}

function AnalysisTaskWatcher({ store }: { store: BackgroundTaskList }) {
  const { tasks, cancelAllAnalyses } = useDecomposeQueue();
  const failedNote = useFailedNote();
  const [batch] = useState(() => new AnalysisBatch());
  const reporter = useReporter(store, { id: "decompose", type: "decompose", label: null, stop: cancelAllAnalyses });
  useEffect(() => reporter.report(batch.next(tasks, failedNote)), [reporter, batch, tasks, failedNote]);
  return null;
}

export function BackgroundTaskReporters({
  store = BackgroundTaskStore,
  registry = SyncRunRegistry,
}: {
  store?: BackgroundTaskList;
  registry?: RunRegistry;
}) {
  return (
    <>
      {SYNC_PROVIDERS.map((provider) => (
        <SyncTaskWatcher key={provider.id} provider={provider.id} label={provider.label} store={store} registry={registry} />
      ))}
      <TranslationTaskWatcher store={store} />
      <AnalysisTaskWatcher store={store} />
    </>
  );
}
