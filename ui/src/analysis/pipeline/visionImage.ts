// Reads an image file for analysis and prepares it, in the preparation worker when the web view
// can draw there, else in the page. The file is read through the shell, not its asset address,
// whose pixels a canvas may not read back.
import { invoke } from "../../ipc";
import { APP_SETTINGS, readAppSetting } from "../../shell/primitives";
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

export function prepareVisionImage(bytes: Uint8Array, mediaType: string, limit: number): Promise<PreparedImage> {
  const target = preparationWorker();
  if (!target) return prepareInPage(bytes, mediaType, limit);
  return new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject, fallback: () => prepareInPage(bytes, mediaType, limit).then(resolve, reject) });
    // The page keeps its copy so a fallback can still use it.
    target.postMessage({ id, bytes, mediaType, limit });
  });
}

export async function loadVisionImage(imagePath: string): Promise<PreparedImage> {
  const [file, resolution] = await Promise.all([
    invoke<Uint8Array | ArrayBuffer | number[]>("plugin:fs|read_file", { path: imagePath }),
    readAppSetting(APP_SETTINGS.visionImageResolution),
  ]);
  const bytes = file instanceof Uint8Array ? file : new Uint8Array(file as ArrayBuffer);
  return prepareVisionImage(bytes, mediaTypeOfPath(imagePath), visionResolutionLimit(resolution));
}
