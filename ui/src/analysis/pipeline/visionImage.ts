// Reads an image file for analysis and prepares it, in the preparation worker when the web view
// can draw there, else in the page; both give the same bytes on the web views the app runs on and
// is tested in, so the worker only takes the work off the page's thread.
//
// The back end decodes the picture first, right before the model call: a picture whose data does
// not decode whole is never sent (the web view would still draw it, grey where data was lost),
// and an original too large for the page to decode comes back prepared by the back end. Any
// other original is read through the asset protocol, which the shell serves as a stream, never
// through the command bridge as text; it reaches the worker as a Blob, so the page's own heap
// holds no copy of it.
import { commands, convertFileSrc, unwrapCommandResult } from "../../ipc";
import { decodeBase64 } from "../../ipc/base64";
import { APP_SETTINGS, readAppSetting } from "../../shell";
import { recordStage } from "../../stageTiming";
import { DamagedPictureError } from "./analysisErrors";
import { mediaTypeOfPath, visionResolutionLimit } from "./imageGeometry";
import { bytesOfFile, type FileData } from "./pictureFile";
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
export function prepareInWorker(data: FileData, mediaType: string, limit: number): Promise<PreparedImage> {
  return runInWorker(data, mediaType, limit, () => Promise.reject(new Error("No preparation worker in this web view")));
}

function runInWorker(data: FileData, mediaType: string, limit: number, fallback: () => Promise<PreparedImage>): Promise<PreparedImage> {
  const target = preparationWorker();
  if (!target) return fallback();
  return new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject, fallback: () => fallback().then(resolve, reject) });
    // The page keeps its copy so a fallback can still use it; a Blob is shared, not copied.
    target.postMessage({ id, data, mediaType, limit });
  });
}

export function prepareVisionImage(data: FileData, mediaType: string, limit: number): Promise<PreparedImage> {
  // Where each picture was prepared, counted for the benches (a mark, not a span: it waits).
  let where = "picture prepared in the worker";
  return runInWorker(data, mediaType, limit, async () => {
    where = "picture prepared in the page";
    return prepareInPage(await bytesOfFile(data), mediaType, limit);
  }).finally(() => recordStage(where, performance.now()));
}

/** The original as the asset protocol streams it. */
async function readOriginal(imagePath: string): Promise<Blob> {
  const response = await fetch(convertFileSrc(imagePath), { cache: "no-store" });
  if (!response.ok) throw new Error(`Could not read ${imagePath}: ${response.status}`);
  return response.blob();
}

/** The file's bytes, read through the asset protocol, and the media type its extension names. */
export async function readVisionImageFile(imagePath: string): Promise<PreparedImage> {
  return { bytes: await bytesOfFile(await readOriginal(imagePath)), mediaType: mediaTypeOfPath(imagePath) };
}

/**
 * The picture to send for the image: judged by the back end, then prepared by it (a picture too
 * large for the page) or here. Rejects with `DamagedPictureError` for a picture whose data does
 * not decode whole.
 */
export async function loadVisionImage(imagePath: string, sourceImageId: string): Promise<PreparedImage> {
  const limit = visionResolutionLimit(await readAppSetting(APP_SETTINGS.visionImageResolution));
  const picture = unwrapCommandResult(await commands.prepareAnalysisPicture(sourceImageId, limit));
  if (picture.damaged) throw new DamagedPictureError();
  if (picture.jpegBase64 !== null) {
    recordStage("picture prepared by the back end", performance.now());
    return { bytes: decodeBase64(picture.jpegBase64), mediaType: "image/jpeg" };
  }
  return prepareVisionImage(await readOriginal(imagePath), mediaTypeOfPath(imagePath), limit);
}
