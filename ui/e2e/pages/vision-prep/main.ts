// A test-only page that runs the analysis picture preparation on a file of the app's data
// folder, in the page and in the preparation worker, for the window suites and benchmarks.
import { OpaqueBounds, fitWithin } from "../../../src/analysis/pipeline/imageGeometry";
import {
  VISION_JPEG_QUALITY,
  createWebGLTileReader,
  findTrimBox,
  prepareVisionImage as prepareInPage,
} from "../../../src/analysis/pipeline/prepareImage";
import { scanPngTrim } from "../../../src/analysis/pipeline/pngAlpha";
import { prepareInWorker, readVisionImageFile, type PreparedImage } from "../../../src/analysis/pipeline/visionImage";

interface Prepared {
  mediaType: string;
  /** The prepared bytes in base64. */
  base64: string;
  milliseconds: number;
}

async function run(path: string, limit: number, where: "page" | "worker"): Promise<Prepared> {
  const file = await readVisionImageFile(path);
  const started = performance.now();
  const prepared =
    where === "page" ? await prepareInPage(file.bytes, file.mediaType, limit) : await prepareInWorker(file.bytes, file.mediaType, limit);
  const milliseconds = performance.now() - started;
  let text = "";
  for (let i = 0; i < prepared.bytes.length; i += 0x8000) text += String.fromCharCode(...prepared.bytes.subarray(i, i + 0x8000));
  return { mediaType: prepared.mediaType, base64: btoa(text), milliseconds };
}

// For the benchmarks: one file kept in the page, and one decoded picture.
let file: PreparedImage | undefined;
let bitmap: ImageBitmap | undefined;

async function load(path: string): Promise<number> {
  file = await readVisionImageFile(path);
  return file.bytes.length;
}

/** The picture decoded, drawn at the fitted size and encoded, with nothing else: what preparing it must cost at least. */
async function bare(source: PreparedImage, limit: number): Promise<Blob> {
  const decoded = await createImageBitmap(new Blob([source.bytes as BlobPart], { type: source.mediaType }));
  const size = fitWithin(decoded.width, decoded.height, limit);
  const canvas = new OffscreenCanvas(size.width, size.height);
  canvas.getContext("2d")!.drawImage(decoded, 0, 0, size.width, size.height);
  decoded.close();
  return canvas.convertToBlob({ type: "image/jpeg", quality: VISION_JPEG_QUALITY });
}

/** Milliseconds of one preparation of the loaded file. */
async function time(how: "page" | "worker" | "bare", limit: number): Promise<number> {
  const source = file!;
  const started = performance.now();
  if (how === "page") await prepareInPage(source.bytes, source.mediaType, limit);
  else if (how === "worker") await prepareInWorker(source.bytes, source.mediaType, limit);
  else await (await bare(source, limit)).arrayBuffer();
  return performance.now() - started;
}

async function decode(): Promise<{ width: number; height: number }> {
  bitmap?.close();
  bitmap = await createImageBitmap(new Blob([file!.bytes as BlobPart], { type: file!.mediaType }));
  return { width: bitmap.width, height: bitmap.height };
}

/** The transparency scan of the decoded picture, as preparation runs it. */
function scan() {
  return findTrimBox(bitmap!);
}

/** The same scan through the 2D canvas alone, as where WebGL cannot be had. */
function scan2d() {
  return findTrimBox(bitmap!, () => null);
}

/** The box read from the loaded PNG file as a stream, as preparation finds it; undefined when that read gives none. */
async function scanFile() {
  const read = await scanPngTrim(file!.bytes);
  return read ? read.box : undefined;
}

/** Whether this engine's scan reads through WebGL, in the page and in a worker. */
async function scanReaders(): Promise<{ page: boolean; worker: boolean }> {
  const reader = createWebGLTileReader(1024, 1024);
  reader?.dispose();
  const worker = new Worker(new URL("./webglProbe.worker.ts", import.meta.url), { type: "module" });
  const inWorker = await new Promise<boolean>((resolve) => {
    worker.onmessage = (event) => resolve(event.data === true);
    worker.onerror = () => resolve(false);
  });
  worker.terminate();
  return { page: reader !== null, worker: inWorker };
}

/** The same box from one read of every pixel at once. */
function fullRead() {
  const { width, height } = bitmap!;
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext("2d", { willReadFrequently: true })!;
  context.drawImage(bitmap!, 0, 0);
  const bounds = new OpaqueBounds();
  bounds.add(context.getImageData(0, 0, width, height).data, width, 0, 0);
  canvas.width = canvas.height = 0;
  return bounds.trimBox(width, height);
}

const visionPrep = { run, load, time, decode, scan, scan2d, scanFile, scanReaders, fullRead };

declare global {
  interface Window {
    visionPrep?: typeof visionPrep;
  }
}

window.visionPrep = visionPrep;
document.body.dataset.ready = "true";
