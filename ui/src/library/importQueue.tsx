// The import control: files dropped on the window or picked in the open dialog are checked by
// extension, shown at once as pending cards, and sent to the back end strictly one after
// another, each new image then marked as recently added.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState } from "react";
import { interpolate, useT, type UiTexts } from "../i18n";
import type { SourceImage } from "../ipc/bindings";
import { commands, unwrapCommandResult } from "../ipc/client";
import { DRAG_DROP_EVENT, DRAG_ENTER_EVENT, DRAG_LEAVE_EVENT, DRAG_OVER_EVENT, type DragPathsPayload } from "../ipc/dragEvents";
import { effectListener, listenEach, type ShellEvent } from "../ipc/events";
import { invoke } from "../ipc/transport";
import { checkVisionProviderReady, useVisionProvider, useVisionSetupMessage, type VisionSetupProblem } from "../analysis/providers/queries";
import { AI_PROVIDERS_TARGET, APP_SETTINGS, Modal, failureMessage, useAppNavigation, useAppSetting, useToastActions } from "../shell";
import { useDecomposeQueue } from "./analysisQueue";
import { SOURCE_IMAGES_KEY, invalidateAllImageViews } from "./queries";
import { useMarkRecentlyAdded, usePendingImports, type PendingImport } from "./pendingImports";
import { DialogFooter } from "./persona/DialogFooter";
import { buttonStyle } from "./persona/personaDialogs";
import "./library.css";

export const ALLOWED_EXTENSIONS = ["png", "jpg", "jpeg", "webp"] as const;
const ALLOWED_LABEL = ALLOWED_EXTENSIONS.map((extension) => extension.toUpperCase()).join(", ");

/** The back end's text for an import that the user cancelled. */
export const IMPORT_CANCELLED_MESSAGE = "import cancelled";

/** The text after the path's last "/" or "\\". */
function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

/** The lower-cased text after the file name's last dot, or nothing. */
export function fileExtension(path: string): string {
  const name = fileName(path);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function isAllowedImagePath(path: string): boolean {
  return (ALLOWED_EXTENSIONS as readonly string[]).includes(fileExtension(path));
}

export function unsupportedFormatMessage(texts: ImportTexts, path: string): string {
  return interpolate(texts.unsupportedFormat, { extension: fileExtension(path), allowed: ALLOWED_LABEL });
}

type ImportTexts = UiTexts["vault"]["importing"];

/** How many refused files a batch's summary names before it only counts the rest. */
export const NAMED_FAILURES = 5;

/** What came of one drop or pick: the files that went in, and each refused one with its reason. */
export interface ImportBatch {
  /** Files offered, less those the user cancelled (the cancel said so already). */
  total: number;
  imported: number;
  /** Each refused file: its name, why in a list, and what a batch of it alone says. */
  failures: Array<{ name: string; reason: string; alone: string }>;
}

/**
 * The one notice of a batch, or null when there is nothing to say (nothing offered, or a single
 * image that went in: its card says so). A lone refusal reads as its reason alone.
 */
export function importSummary(texts: ImportTexts, batch: ImportBatch): { message: string; variant: "success" | "error" } | null {
  const { total, imported, failures } = batch;
  if (failures.length === 0) {
    if (imported < 2) return null;
    return { message: interpolate(texts.importedAll, { count: imported }), variant: "success" };
  }
  if (total === 1) return { message: failures[0]!.alone, variant: "error" };
  const named = failures.slice(0, NAMED_FAILURES).map(({ name, reason }) =>
    // A reason that names its file already stands alone.
    reason.includes(name) ? reason : interpolate(texts.failedFile, { name, reason }),
  );
  if (failures.length > NAMED_FAILURES) named.push(interpolate(texts.moreFailures, { count: failures.length - NAMED_FAILURES }));
  return { message: interpolate(texts.importedSome, { imported, total, failures: named.join(texts.listSeparator) }), variant: "error" };
}

export interface SerialQueue {
  /** Runs the task after every task enqueued before it; resolves when it has run. */
  enqueue: (task: () => Promise<unknown> | unknown) => Promise<void>;
}

/** Tasks run one at a time in order; a failure goes to the handler and never stops the chain. */
export function createSerialQueue(onError: (error: unknown) => void): SerialQueue {
  let last: Promise<void> = Promise.resolve();
  return {
    enqueue(task) {
      last = last.then(async () => {
        try {
          await task();
        } catch (error) {
          onError(error);
        }
      });
      return last;
    },
  };
}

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

/** A pending card's cancel: the card goes at once, the back end is told in the background. */
export function useCancelPendingImport(): (pending: PendingImport) => void {
  const { removePendingImport } = usePendingImports();
  const { showToast } = useToastActions();
  const canceledText = useT().imageToasts.importCancelled;
  return useCallback(
    (pending: PendingImport) => {
      removePendingImport(pending.id);
      showToast(canceledText, "info");
      commands
        .cancelPendingImport(pending.id)
        .then(unwrapCommandResult)
        .catch((error: unknown) => console.error("Failed to notify the backend of an import cancellation:", error));
    },
    [removePendingImport, showToast, canceledText],
  );
}

function rawErrorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Asks the shell's open dialog for image files; a cancelled dialog gives none. */
async function pickImagePaths(): Promise<string[]> {
  const picked = await invoke<string | string[] | null>("plugin:dialog|open", {
    options: { multiple: true, filters: [{ name: "Images", extensions: [...ALLOWED_EXTENSIONS] }] },
  });
  if (picked === null || picked === undefined) return [];
  return Array.isArray(picked) ? picked : [picked];
}

function PlusGlyph() {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round">
      <path d="M6 1.5v9M1.5 6h9" />
    </svg>
  );
}

function UploadGlyph() {
  return (
    <svg
      width="36"
      height="36"
      viewBox="0 0 24 24"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.6"
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      <path d="M12 15V4M7.5 8.5 12 4l4.5 4.5" />
      <path d="M4 15v3.5A1.5 1.5 0 0 0 5.5 20h13a1.5 1.5 0 0 0 1.5-1.5V15" />
    </svg>
  );
}

function DropOverlay() {
  const text = useT().vault.importing.dropToImport;
  return (
    <div className="import-drop-overlay" aria-hidden="true">
      <div className="import-drop-overlay__frame">
        <div className="import-drop-overlay__panel">
          <UploadGlyph />
          <span>{text}</span>
        </div>
      </div>
    </div>
  );
}

function SetupDialog({ problem, onClose }: { problem: VisionSetupProblem; onClose: () => void }) {
  const texts = useT().visionSetup;
  const message = useVisionSetupMessage(problem);
  const { goToSettings } = useAppNavigation();
  return (
    <Modal
      title={message?.title}
      onCancel={onClose}
      footer={
        <DialogFooter cancelLabel={texts.cancel} onCancel={onClose}>
          <button
            type="button"
            className="accent-glass-button"
            style={{ ...buttonStyle, color: "var(--color-accent-fg)" }}
            onClick={() => {
              onClose();
              goToSettings(AI_PROVIDERS_TARGET);
            }}
          >
            {texts.goToSettings}
          </button>
        </DialogFooter>
      }
    >
      <p>{message?.message}</p>
    </Modal>
  );
}

export function ImportControl({ personaId }: { personaId?: string }) {
  const { addPendingImport, removePendingImport, settlePendingImport } = usePendingImports();
  const markRecentlyAdded = useMarkRecentlyAdded();
  const { showToast } = useToastActions();
  const allTexts = useT();
  const texts = allTexts.vault.importing;
  // The pending card learns its image before the galleries reload, so the reload that brings the
  // image also takes the card away, in one render: the cards after them keep their places. The
  // card's entry goes once that reload has ended; the next file goes in meanwhile.
  const importMutation = useImportSourceImage(personaId, {
    onImported: (image, { importId }) => settlePendingImport(importId, image.id),
    onReloaded: ({ importId }) => removePendingImport(importId),
  });
  // The mutation's result is a new object each render; its mutateAsync stays the same.
  const importImage = importMutation.mutateAsync;
  const [dragging, setDragging] = useState(false);
  const [setupProblem, setSetupProblem] = useState<VisionSetupProblem | null>(null);
  const autoDecompose = useAppSetting(APP_SETTINGS.autoDecompose).data;
  const provider = useVisionProvider().data ?? "gemini";
  const { enqueueDecompose } = useDecomposeQueue();

  // Hands a new image to the analysis queue unless automatic analysis is off (it counts as on
  // while the setting loads); a provider that is not set up opens the setup dialog instead.
  const startAutomaticAnalysis = useRef(async (_image: SourceImage) => {});
  startAutomaticAnalysis.current = async (image: SourceImage) => {
    if (autoDecompose === "false") return;
    const problem = await checkVisionProviderReady(provider);
    if (problem) {
      setSetupProblem(problem);
      return;
    }
    void enqueueDecompose({ sourceImageId: image.id, imagePath: image.imageLocalPath, provider, mode: "replace" });
  };
  const queue = useRef<SerialQueue | null>(null);
  queue.current ??= createSerialQueue((error) => console.error("Image import queue error:", error));

  // One drop or pick is one batch: every file goes through the serial queue, and a last task
  // after them says once what came of the whole batch.
  const importBatch = useCallback(
    (paths: readonly string[]) => {
      if (paths.length === 0) return;
      const batch: ImportBatch = { total: paths.length, imported: 0, failures: [] };
      const queued = queue.current!;
      for (const path of paths) {
        if (!isAllowedImagePath(path)) {
          const reason = unsupportedFormatMessage(texts, path);
          batch.failures.push({ name: fileName(path), reason, alone: reason });
          continue;
        }
        const importId = addPendingImport({ path, personaId });
        // A persona view stays mounted when the user moves to another persona: a queued file
        // still goes to the persona it was dropped on, where its pending card is shown.
        const initialPersonaId = personaId ?? null;
        void queued.enqueue(async () => {
          try {
            const image = await importImage({ sourcePath: path, importId, initialPersonaId });
            batch.imported += 1;
            markRecentlyAdded(image.id);
            startAutomaticAnalysis.current(image).catch((error: unknown) => console.warn("Auto-decompose could not start:", error));
          } catch (error) {
            removePendingImport(importId);
            if (rawErrorText(error) === IMPORT_CANCELLED_MESSAGE) batch.total -= 1;
            else {
              const reason = failureMessage(allTexts, error);
              batch.failures.push({ name: fileName(path), reason, alone: interpolate(texts.failed, { error: reason }) });
            }
          }
        });
      }
      const sayOutcome = () => {
        const summary = importSummary(texts, batch);
        if (summary) showToast(summary.message, summary.variant);
      };
      // A batch refused whole has nothing to wait for: it says so now, not behind other batches.
      if (batch.failures.length === paths.length) sayOutcome();
      else void queued.enqueue(sayOutcome);
    },
    [addPendingImport, removePendingImport, markRecentlyAdded, showToast, importImage, personaId, texts, allTexts],
  );

  // The drag events reach the newest import function without subscribing again.
  const importPaths = useRef(importBatch);
  importPaths.current = importBatch;

  useEffect(
    () =>
      effectListener(() =>
        listenEach([
          [DRAG_ENTER_EVENT, () => setDragging(true)],
          [DRAG_OVER_EVENT, () => setDragging(true)],
          [
            DRAG_DROP_EVENT,
            (event: ShellEvent<DragPathsPayload>) => {
              setDragging(false);
              importPaths.current(event.payload?.paths ?? []);
            },
          ],
          [DRAG_LEAVE_EVENT, () => setDragging(false)],
        ]),
      ),
    [personaId],
  );

  const pick = () => {
    pickImagePaths().then(
      (paths) => importPaths.current(paths),
      (error: unknown) => console.error("Open dialog failed:", error),
    );
  };

  const busy = importMutation.isPending;
  return (
    <div className="import-control">
      <div className="import-control__row">
        <span className="import-control__hint">{texts.dropHint}</span>
        <button type="button" className="accent-glass-button import-control__button" disabled={busy} onClick={pick}>
          <PlusGlyph />
          {busy ? texts.busy : texts.addImages}
        </button>
      </div>
      {importMutation.isError ? (
        <div role="alert" className="import-control__error">
          {failureMessage(allTexts, importMutation.error)}
        </div>
      ) : null}
      {dragging ? <DropOverlay /> : null}
      {setupProblem ? <SetupDialog problem={setupProblem} onClose={() => setSetupProblem(null)} /> : null}
    </div>
  );
}
