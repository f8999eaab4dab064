// Turns a picture file into what a vision model is sent: upright, transparent border cut, fitted
// within the size limit and encoded as JPEG on white. Runs wherever a canvas can be had: in the
// preparation worker, or in the page.
import { OpaqueBounds, fitWithin, scanTiles, type Box } from "./imageGeometry";

export interface PreparedImage {
  bytes: Uint8Array;
  mediaType: string;
}

export const VISION_JPEG_QUALITY = 0.85;
/** Pixels read at once by the transparency scan: 16 MB of RGBA, whatever the picture's size. */
export const SCAN_TILE_PIXELS = 4 * 1024 * 1024;

type AnyCanvas = OffscreenCanvas | HTMLCanvasElement;
type Context2D = OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D;

function createCanvas(width: number, height: number): AnyCanvas {
  if (typeof OffscreenCanvas !== "undefined") return new OffscreenCanvas(width, height);
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

// Large canvases hold their memory until collected unless their size is dropped at once.
function release(canvas: AnyCanvas): void {
  canvas.width = 0;
  canvas.height = 0;
}

function encodeJpeg(canvas: AnyCanvas): Promise<Blob | null> {
  if ("convertToBlob" in canvas) return canvas.convertToBlob({ type: "image/jpeg", quality: VISION_JPEG_QUALITY }).catch(() => null);
  return new Promise((resolve) => canvas.toBlob(resolve, "image/jpeg", VISION_JPEG_QUALITY));
}

/** The transparent-border cut, scanned tile by tile so a huge picture never needs one huge read. */
export function findTrimBox(bitmap: ImageBitmap): Box | null {
  const { width, height } = bitmap;
  const tiles = scanTiles(width, height, SCAN_TILE_PIXELS);
  const canvas = createCanvas(tiles[0].width, tiles[0].height);
  const context = canvas.getContext("2d", { willReadFrequently: true }) as Context2D | null;
  if (!context) {
    release(canvas);
    return null;
  }
  const bounds = new OpaqueBounds();
  try {
    for (const tile of tiles) {
      context.clearRect(0, 0, tile.width, tile.height);
      context.drawImage(bitmap, tile.x, tile.y, tile.width, tile.height, 0, 0, tile.width, tile.height);
      bounds.add(context.getImageData(0, 0, tile.width, tile.height).data, tile.width, tile.x, tile.y);
    }
  } finally {
    release(canvas);
  }
  return bounds.trimBox(width, height);
}

export async function prepareVisionImage(bytes: Uint8Array, mediaType: string, limit: number): Promise<PreparedImage> {
  // A decode failure is the request's failure: the model cannot be sent a picture it cannot see.
  const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type: mediaType }), { imageOrientation: "from-image" });
  try {
    const part =
      (mediaType === "image/png" || mediaType === "image/webp" ? findTrimBox(bitmap) : null) ??
      ({ x: 0, y: 0, width: bitmap.width, height: bitmap.height } satisfies Box);
    const size = fitWithin(part.width, part.height, limit);
    const canvas = createCanvas(size.width, size.height);
    try {
      const context = canvas.getContext("2d") as Context2D | null;
      if (!context) return { bytes, mediaType };
      context.fillStyle = "#FFFFFF";
      context.fillRect(0, 0, size.width, size.height);
      context.drawImage(bitmap, part.x, part.y, part.width, part.height, 0, 0, size.width, size.height);
      const blob = await encodeJpeg(canvas);
      if (!blob || blob.size === 0) return { bytes, mediaType };
      // An encoder without JPEG answers PNG: the bytes go out as what they are.
      return { bytes: new Uint8Array(await blob.arrayBuffer()), mediaType: blob.type || "image/jpeg" };
    } finally {
      release(canvas);
    }
  } finally {
    bitmap.close();
  }
}
