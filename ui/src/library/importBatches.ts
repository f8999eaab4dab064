// What the import queue decides without React: which files it takes, the serial order of the
// calls, what one batch (one drop or pick) says when it ends, how far the running batches are,
// and the small record of files still queued that the page keeps for the next start.
import { interpolate, type UiTexts } from "../i18n";

export const ALLOWED_EXTENSIONS = ["png", "jpg", "jpeg", "webp"] as const;
const ALLOWED_LABEL = ALLOWED_EXTENSIONS.map((extension) => extension.toUpperCase()).join(", ");

/** The back end's text for an import that the user cancelled. */
export const IMPORT_CANCELLED_MESSAGE = "import cancelled";

export type ImportTexts = UiTexts["vault"]["importing"];

/** The text after the path's last "/" or "\\". */
export function fileName(path: string): string {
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

/** How many refused files a batch's summary names before it only counts the rest. */
export const NAMED_FAILURES = 5;

/** What came of one drop or pick: the files that went in, and each refused one with its reason. */
export interface ImportBatch {
  /** Files offered, less those the user cancelled one by one (the cancel said so already). */
  total: number;
  imported: number;
  /** Each refused file: its name, why in a list, and what a batch of it alone says. */
  failures: Array<{ name: string; reason: string; alone: string }>;
  /** Files not imported because the user stopped the batch. */
  stopped?: number;
}

/**
 * The one notice of a batch, or null when there is nothing to say (nothing offered, or a single
 * image that went in: its card says so). A lone refusal reads as its reason alone.
 */
export function importSummary(texts: ImportTexts, batch: ImportBatch): { message: string; variant: "success" | "error" | "info" } | null {
  const { total, imported, failures, stopped = 0 } = batch;
  const named = () => {
    const list = failures.slice(0, NAMED_FAILURES).map(({ name, reason }) =>
      // A reason that names its file already stands alone.
      reason.includes(name) ? reason : interpolate(texts.failedFile, { name, reason }),
    );
    if (failures.length > NAMED_FAILURES) list.push(interpolate(texts.moreFailures, { count: failures.length - NAMED_FAILURES }));
    return list.join(texts.listSeparator);
  };
  if (stopped > 0) {
    if (failures.length === 0) return { message: interpolate(texts.stopped, { imported, total }), variant: "info" };
    return { message: interpolate(texts.stoppedSome, { imported, total, failures: named() }), variant: "error" };
  }
  if (failures.length === 0) {
    if (imported < 2) return null;
    return { message: interpolate(texts.importedAll, { count: imported }), variant: "success" };
  }
  if (total === 1) return { message: failures[0]!.alone, variant: "error" };
  return { message: interpolate(texts.importedSome, { imported, total, failures: named() }), variant: "error" };
}

/** How far one running batch is. */
export interface BatchProgress {
  id: string;
  /** The persona of the control it was dropped on; absent in the vault. */
  personaId?: string;
  total: number;
  /** Files gone through: imported, refused or stopped. */
  done: number;
  refused: number;
}

/** The running batches of one control together, or null when none has a file left to go. */
export function progressOf(batches: readonly BatchProgress[]): { done: number; total: number; refused: number } | null {
  let done = 0;
  let total = 0;
  let refused = 0;
  for (const batch of batches) {
    if (batch.done >= batch.total) continue;
    done += batch.done;
    total += batch.total;
    refused += batch.refused;
  }
  return total > 0 ? { done, total, refused } : null;
}

/** A file that was still queued when the page last wrote its record. */
export interface UnfinishedImport {
  path: string;
  personaId?: string;
}

/** Local storage: the files still queued, so that the next start can say which never went in. */
export const UNFINISHED_IMPORTS_KEY = "unfinishedImports";

function isUnfinishedImport(value: unknown): value is UnfinishedImport {
  if (typeof value !== "object" || value === null) return false;
  const { path, personaId } = value as Record<string, unknown>;
  return typeof path === "string" && path !== "" && (personaId === undefined || typeof personaId === "string");
}

/** The record as the last page left it; anything unreadable counts as none. */
export function readUnfinishedImports(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): UnfinishedImport[] {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(UNFINISHED_IMPORTS_KEY) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter(isUnfinishedImport) : [];
  } catch {
    return [];
  }
}

/** Writes the record, or removes it when nothing is queued; a storage that fails is left as it is. */
export function writeUnfinishedImports(
  queued: readonly UnfinishedImport[],
  storage: Pick<Storage, "setItem" | "removeItem"> | undefined = globalThis.localStorage,
): void {
  try {
    if (queued.length === 0) storage?.removeItem(UNFINISHED_IMPORTS_KEY);
    else
      storage?.setItem(
        UNFINISHED_IMPORTS_KEY,
        JSON.stringify(queued.map(({ path, personaId }) => (personaId ? { path, personaId } : { path }))),
      );
  } catch {
    // A full or refused storage: the next start simply has nothing to say.
  }
}
