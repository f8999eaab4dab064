// The import queue of the page: one for every import control, mounted once at the root so a batch
// goes on (and can be followed and stopped) while the user moves between screens. Each drop or
// pick is one batch; its files are sent to the back end strictly one after another, each new image
// marked as recently added and handed to the analysis queue, and the batch says once what came of it.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import { interpolate, useT } from "../i18n";
import type { SourceImage } from "../ipc/bindings";
import { commands, unwrapCommandResult } from "../ipc/client";
import { checkVisionProviderReady, useVisionProvider, type VisionSetupProblem } from "../analysis/providers/queries";
import { APP_SETTINGS, failureMessage, useAppSetting, useToastActions } from "../shell";
import { useDecomposeQueue } from "./analysisQueue";
import {
  IMPORT_CANCELLED_MESSAGE,
  createSerialQueue,
  fileName,
  importSummary,
  isAllowedImagePath,
  unsupportedFormatMessage,
  type BatchProgress,
  type ImportBatch,
  type SerialQueue,
} from "./importBatches";
import { useMarkRecentlyAdded, usePendingImports, type PendingImport } from "./pendingImports";
import { SOURCE_IMAGES_KEY, invalidateAllImageViews } from "./queries";
import { VisionSetupDialog } from "./VisionSetupDialog";

export interface ImportRequest {
  sourcePath: string;
  importId: string;
  /** The persona of the control when the file came in; absent: the hook's persona. */
  initialPersonaId?: string | null;
}

export interface ImportHooks {
  /** Hears of the new image before the reload that shows it starts. */
  onImported?: (image: SourceImage, request: ImportRequest) => void;
  /** That reload has ended, however it ended. */
  onReloaded?: (request: ImportRequest) => void;
}

/**
 * The import call; a success reloads every image view. The call does not wait for the reload:
 * the next import need not, and imports that end meanwhile share the next one.
 */
export function useImportSourceImage(personaId?: string | null, { onImported, onReloaded }: ImportHooks = {}) {
  const queryClient = useQueryClient();
  return useMutation<SourceImage, Error, ImportRequest>({
    mutationKey: [SOURCE_IMAGES_KEY, "import"],
    mutationFn: async ({ sourcePath, importId, initialPersonaId }) =>
      unwrapCommandResult(
        await commands.importSourceImage(sourcePath, initialPersonaId === undefined ? (personaId ?? null) : initialPersonaId, importId),
      ),
    onSuccess: (image, request) => {
      onImported?.(image, request);
      const reloaded = () => onReloaded?.(request);
      void invalidateAllImageViews(queryClient).then(reloaded, reloaded);
    },
  });
}

/** Tells the back end in the background that an import it may have begun is no longer wanted. */
function cancelInBackEnd(importId: string): void {
  commands
    .cancelPendingImport(importId)
    .then(unwrapCommandResult)
    .catch((error: unknown) => console.error("Failed to notify the backend of an import cancellation:", error));
}

/** A pending card's cancel: the card goes at once, the back end is told in the background. */
export function useCancelPendingImport(): (pending: PendingImport) => void {
  const { removePendingImport } = usePendingImports();
  const { showToast } = useToastActions();
  const canceledText = useT().imageToasts.importCancelled;
  return useCallback(
    (pending: PendingImport) => {
      removePendingImport(pending.id);
      showToast(canceledText, "info");
      cancelInBackEnd(pending.id);
    },
    [removePendingImport, showToast, canceledText],
  );
}

/** The analyses an import batch starts, and whether it has asked about a provider that is not set up. */
interface BatchAnalyses {
  asked: boolean;
  starts: Promise<void>[];
}

/** One batch as the queue keeps it while its files go through. */
interface RunningBatch extends ImportBatch {
  id: string;
  personaId?: string;
  /** The user asked to stop it: its files not yet sent are dropped. */
  stopRequested: boolean;
  /** Its summary has been said. */
  finished: boolean;
}

export interface ImportRunner {
  /** Imports the files of one drop or pick, for the persona of the control they came in on. */
  importPaths: (paths: readonly string[], personaId?: string) => void;
  /** The batches with files still to go, oldest first. */
  batches: readonly BatchProgress[];
  /** Stops the running batches of one control: files not yet sent are dropped, the one under way cancelled. */
  stopBatches: (personaId?: string) => void;
  /** Why the last import call of a control failed, until its next import starts. */
  lastFailure: { personaId?: string; message: string } | null;
}

const ImportRunnerContext = createContext<ImportRunner | null>(null);

export function useImportRunner(): ImportRunner {
  const value = useContext(ImportRunnerContext);
  if (value === null) throw new Error("useImportRunner() must be used within an ImportRunnerProvider");
  return value;
}

const progressOfBatch = (batch: RunningBatch): BatchProgress => ({
  id: batch.id,
  personaId: batch.personaId,
  total: batch.total,
  done: batch.imported + batch.failures.length + (batch.stopped ?? 0),
  refused: batch.failures.length,
});

export function ImportRunnerProvider({ children }: { children?: ReactNode }) {
  const { pendingImports, addPendingImport, removePendingImport, settlePendingImport } = usePendingImports();
  const markRecentlyAdded = useMarkRecentlyAdded();
  const { showToast } = useToastActions();
  const allTexts = useT();
  const texts = allTexts.vault.importing;
  // The pending card learns its image before the galleries reload, so the reload that brings the
  // image also takes the card away, in one render: the cards after them keep their places. The
  // card's entry goes once that reload has ended; the next file goes in meanwhile.
  const importImage = useImportSourceImage(null, {
    onImported: (image, { importId }) => settlePendingImport(importId, image.id),
    onReloaded: ({ importId }) => removePendingImport(importId),
  }).mutateAsync;
  const [setupProblem, setSetupProblem] = useState<VisionSetupProblem | null>(null);
  const autoDecompose = useAppSetting(APP_SETTINGS.autoDecompose).data;
  const provider = useVisionProvider().data ?? "gemini";
  const { enqueueDecompose, holdBatch } = useDecomposeQueue();
  const [batches, setBatches] = useState<readonly BatchProgress[]>([]);
  const [lastFailure, setLastFailure] = useState<ImportRunner["lastFailure"]>(null);

  // Hands a new image to the analysis queue unless automatic analysis is off (it counts as on
  // while the setting loads); a provider that is not set up opens the setup dialog instead, once
  // a batch: its other images then stay unanalysed without asking again.
  const startAutomaticAnalysis = useRef(async (_image: SourceImage, _batch: BatchAnalyses) => {});
  startAutomaticAnalysis.current = async (image: SourceImage, batch: BatchAnalyses) => {
    if (autoDecompose === "false") return;
    const problem = await checkVisionProviderReady(provider);
    if (problem) {
      if (!batch.asked) setSetupProblem(problem);
      batch.asked = true;
      return;
    }
    void enqueueDecompose({ sourceImageId: image.id, imagePath: image.imageLocalPath, provider, mode: "replace" });
  };

  const queue = useRef<SerialQueue | null>(null);
  queue.current ??= createSerialQueue((error) => console.error("Image import queue error:", error));
  const running = useRef(new Map<string, RunningBatch>());
  // The import the back end is working on now, which a stop cancels there.
  const inFlight = useRef<string | null>(null);
  const pendingNow = useRef(pendingImports);
  pendingNow.current = pendingImports;

  const publish = useCallback(() => {
    setBatches([...running.current.values()].filter((batch) => !batch.finished).map(progressOfBatch));
  }, []);

  const importPaths = useCallback(
    (paths: readonly string[], personaId?: string) => {
      if (paths.length === 0) return;
      const batch: RunningBatch = {
        id: crypto.randomUUID(),
        personaId,
        total: paths.length,
        imported: 0,
        failures: [],
        stopped: 0,
        stopRequested: false,
        finished: false,
      };
      running.current.set(batch.id, batch);
      const analyses: BatchAnalyses = { asked: false, starts: [] };
      // The batch's analyses say their outcome together, once the last has started and ended.
      const releaseAnalyses = holdBatch();
      const queued = queue.current!;
      for (const path of paths) {
        if (!isAllowedImagePath(path)) {
          const reason = unsupportedFormatMessage(texts, path);
          batch.failures.push({ name: fileName(path), reason, alone: reason });
          continue;
        }
        const importId = addPendingImport({ path, personaId, batchId: batch.id });
        // A persona view stays mounted when the user moves to another persona: a queued file
        // still goes to the persona it was dropped on, where its pending card is shown.
        const initialPersonaId = personaId ?? null;
        void queued.enqueue(async () => {
          if (batch.stopRequested) {
            batch.stopped! += 1;
            removePendingImport(importId);
            publish();
            return;
          }
          inFlight.current = importId;
          setLastFailure(null);
          try {
            const image = await importImage({ sourcePath: path, importId, initialPersonaId });
            batch.imported += 1;
            markRecentlyAdded(image.id);
            analyses.starts.push(
              startAutomaticAnalysis
                .current(image, analyses)
                .catch((error: unknown) => console.warn("Auto-decompose could not start:", error)),
            );
          } catch (error) {
            removePendingImport(importId);
            setLastFailure({ personaId, message: failureMessage(allTexts, error) });
            const message = error instanceof Error ? error.message : String(error);
            if (message !== IMPORT_CANCELLED_MESSAGE) {
              const reason = failureMessage(allTexts, error);
              batch.failures.push({ name: fileName(path), reason, alone: interpolate(texts.failed, { error: reason }) });
            } else if (batch.stopRequested) batch.stopped! += 1;
            else batch.total -= 1;
          } finally {
            inFlight.current = null;
            publish();
          }
        });
      }
      const sayOutcome = async () => {
        batch.finished = true;
        running.current.delete(batch.id);
        publish();
        await Promise.all(analyses.starts);
        const summary = importSummary(texts, batch);
        if (summary) showToast(summary.message, summary.variant);
        releaseAnalyses();
      };
      publish();
      // A batch refused whole has nothing to wait for: it says so now, not behind other batches.
      if (batch.failures.length === paths.length) void sayOutcome();
      else void queued.enqueue(sayOutcome);
    },
    [addPendingImport, removePendingImport, markRecentlyAdded, showToast, importImage, holdBatch, texts, allTexts, publish],
  );

  const stopBatches = useCallback(
    (personaId?: string) => {
      const stopping = new Set<string>();
      for (const batch of running.current.values()) {
        if (batch.finished || batch.personaId !== personaId) continue;
        batch.stopRequested = true;
        stopping.add(batch.id);
      }
      // Their cards go at once; the queued tasks then end without a call.
      for (const pending of pendingNow.current) {
        if (pending.batchId === undefined || !stopping.has(pending.batchId) || pending.imageId !== undefined) continue;
        removePendingImport(pending.id);
        if (pending.id === inFlight.current) cancelInBackEnd(pending.id);
      }
    },
    [removePendingImport],
  );

  const value = useMemo<ImportRunner>(
    () => ({ importPaths, batches, stopBatches, lastFailure }),
    [importPaths, batches, stopBatches, lastFailure],
  );
  return (
    <ImportRunnerContext.Provider value={value}>
      {children}
      {setupProblem ? (
        <VisionSetupDialog
          problem={setupProblem}
          onClose={() => setSetupProblem(null)}
          onCancel={() => {
            setSetupProblem(null);
            showToast(allTexts.visionSetup.batchUnanalysed, "info");
          }}
        />
      ) : null}
    </ImportRunnerContext.Provider>
  );
}
