// Reads an image file for analysis and prepares it, in the preparation worker when the web view
// can draw there, else in the page; both give the same bytes on the web views the app runs on and
// is tested in, so the worker only takes the work off the page's thread. The file is read through
// the shell, not its asset address, whose pixels a canvas may not read back; the worker takes it as
// the base64 text the shell sent and decodes it there, so the page's own heap holds no copy of
// a picture but the answer's text, and collects less often while analyses run.
import { invoke } from "../../ipc";
import { bytesOfData } from "../../ipc/base64";
import { APP_SETTINGS, readAppSetting } from "../../shell";
import { recordStage } from "../../stageTiming";
import { mediaTypeOfPath, visionResolutionLimit } from "./imageGeometry";
import { prepareVisionImage as prepareInPage, type PreparedImage } from "./prepareImage";

export type { PreparedImage };

interface WorkerAnswer {
  id: number;
  prepared?: PreparedImage;
  error?: { name: string; message: string };
}

let worker: Worker | null | undefined;
let nextId = 0;
const waiting = new Map<number, { resolve: (image: PreparedImage) => void; reject: (error: Error) => void; fallback: () => void }>();

function preparationWorker(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === "undefined" || typeof OffscreenCanvas === "undefined") return (worker = null);
  try {
    worker = new Worker(new URL("./prepareImage.worker.ts", import.meta.url), { type: "module" });
  } catch {
    return (worker = null);
  }
  worker.onmessage = (event: MessageEvent<WorkerAnswer>) => {
    const entry = waiting.get(event.data.id);
    if (!entry) return;
    waiting.delete(event.data.id);
    if (event.data.prepared) entry.resolve(event.data.prepared);
    else
      entry.reject(
        Object.assign(new Error(event.data.error?.message ?? "Image preparation failed"), { name: event.data.error?.name ?? "Error" }),
      );
  };
  // A worker that cannot start (or dies) leaves the work to the page, for good.
  worker.onerror = () => {
    worker?.terminate();
    worker = null;
    const pending = [...waiting.values()];
    waiting.clear();
    pending.forEach((entry) => entry.fallback());
  };
  return worker;
}

/** Prepares the picture in the worker; rejects when the web view has no worker that can draw. */
export function prepareInWorker(bytes: Uint8Array, mediaType: string, limit: number): Promise<PreparedImage> {
  return runInWorker(bytes, mediaType, limit, () => Promise.reject(new Error("No preparation worker in this web view")));
}

/** A picture file's contents: its bytes, or the base64 text of them as the shell sent it. */
type FileData = Uint8Array | string;

function runInWorker(data: FileData, mediaType: string, limit: number, fallback: () => Promise<PreparedImage>): Promise<PreparedImage> {
  const target = preparationWorker();
  if (!target) return fallback();
  return new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject, fallback: () => fallback().then(resolve, reject) });
    // The page keeps its copy so a fallback can still use it.
    target.postMessage({ id, data, mediaType, limit });
  });
}

export function prepareVisionImage(data: FileData, mediaType: string, limit: number): Promise<PreparedImage> {
  // Where each picture was prepared, counted for the benches (a mark, not a span: it waits).
  let where = "picture prepared in the worker";
  return runInWorker(data, mediaType, limit, async () => {
    where = "picture prepared in the page";
    return prepareInPage(bytesOfData(data), mediaType, limit);
  }).finally(() => recordStage(where, performance.now()));
}

async function readFileData(imagePath: string): Promise<FileData> {
  const file = await invoke<Uint8Array | ArrayBuffer | string>("plugin:fs|read_file", { path: imagePath }, undefined, "base64");
  return typeof file === "string" || file instanceof Uint8Array ? file : new Uint8Array(file);
}

/** The file's bytes, read through the shell, and the media type its extension names. */
export async function readVisionImageFile(imagePath: string): Promise<PreparedImage> {
  return { bytes: bytesOfData(await readFileData(imagePath)), mediaType: mediaTypeOfPath(imagePath) };
}

export async function loadVisionImage(imagePath: string): Promise<PreparedImage> {
  const [data, resolution] = await Promise.all([readFileData(imagePath), readAppSetting(APP_SETTINGS.visionImageResolution)]);
  return prepareVisionImage(data, mediaTypeOfPath(imagePath), visionResolutionLimit(resolution));
}
