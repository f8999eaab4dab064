// Turns a picture file into what a vision model is sent: upright, transparent border cut, fitted
// within the size limit and encoded as JPEG on white. Runs wherever a canvas can be had: in the
// preparation worker, or in the page.
import { OpaqueBounds, fitWithin, scanTiles, type Box } from "./imageGeometry";
import { scanPngTrim, type PngTrim } from "./pngAlpha";

export interface PreparedImage {
  bytes: Uint8Array;
  mediaType: string;
}

export const VISION_JPEG_QUALITY = 0.85;
/**
 * Pixels read at once by the transparency scan: 4 MB of RGBA, whatever the picture's size. What a
 * scan holds beyond the picture (the tile canvas, the texture, the read buffer and the engine's
 * copies on the way) grows with the tile: at 4 MP tiles it came to about 140 MB, at 1 MP to 48 MB.
 */
export const SCAN_TILE_PIXELS = 1024 * 1024;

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

/**
 * Reads canvas regions through WebGL into one buffer kept for the whole scan. A 2D context's
 * `getImageData` answers a new buffer for every read, freed only by a garbage collection, which
 * does not come within a scan: over a huge picture its reads add up to the whole frame again.
 */
export interface TileReader {
  /** The region's RGBA pixels, valid until the next read; null when WebGL failed. */
  read(source: AnyCanvas, width: number, height: number): Uint8Array | null;
  dispose(): void;
}

// Some engines give WebGL to a document's canvas only, not to an OffscreenCanvas.
function webgl2Context(): { canvas: AnyCanvas; gl: WebGL2RenderingContext } | null {
  const options = { alpha: true, antialias: false, depth: false, stencil: false, premultipliedAlpha: false };
  const candidates: (() => AnyCanvas)[] = [];
  if (typeof OffscreenCanvas !== "undefined") candidates.push(() => new OffscreenCanvas(1, 1));
  if (typeof document !== "undefined") candidates.push(() => Object.assign(document.createElement("canvas"), { width: 1, height: 1 }));
  for (const make of candidates) {
    const canvas = make();
    try {
      const gl = canvas.getContext("webgl2", options) as WebGL2RenderingContext | null;
      if (gl) return { canvas, gl };
    } catch {
      // No WebGL here; the next kind of canvas, or none.
    }
    release(canvas);
  }
  return null;
}

export function createWebGLTileReader(width: number, height: number): TileReader | null {
  const found = webgl2Context();
  if (!found) return null;
  const { canvas, gl } = found;
  const dispose = () => {
    gl.getExtension("WEBGL_lose_context")?.loseContext();
    release(canvas);
  };
  const limit = gl.getParameter(gl.MAX_TEXTURE_SIZE) as number;
  if (width > limit || height > limit) {
    dispose();
    return null;
  }
  // The tile lands in a texture that is read back through a framebuffer: nothing is drawn, and
  // the alpha that arrives is the canvas's own (no premultiplying, no colour conversion, no flip).
  const texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA8, width, height);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
  const framebuffer = gl.createFramebuffer();
  gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
  gl.pixelStorei(gl.PACK_ALIGNMENT, 1);
  if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE || gl.getError() !== gl.NO_ERROR) {
    dispose();
    return null;
  }
  const pixels = new Uint8Array(width * height * 4);
  return {
    read(source, regionWidth, regionHeight) {
      if (gl.isContextLost()) return null;
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, regionWidth, regionHeight, gl.RGBA, gl.UNSIGNED_BYTE, source);
      const view = pixels.subarray(0, regionWidth * regionHeight * 4);
      gl.readPixels(0, 0, regionWidth, regionHeight, gl.RGBA, gl.UNSIGNED_BYTE, view);
      return gl.getError() === gl.NO_ERROR ? view : null;
    },
    dispose,
  };
}

/**
 * The transparent-border cut, scanned tile by tile so a huge picture never needs one huge read.
 * Tiles are read through WebGL where it can be had, else (or once it fails) through the 2D canvas;
 * both read the same drawn tile, so the box is the same.
 */
export function findTrimBox(bitmap: ImageBitmap, readerFor: typeof createWebGLTileReader = createWebGLTileReader): Box | null {
  const { width, height } = bitmap;
  const tiles = scanTiles(width, height, SCAN_TILE_PIXELS);
  const canvas = createCanvas(tiles[0].width, tiles[0].height);
  const context = canvas.getContext("2d", { willReadFrequently: true }) as Context2D | null;
  if (!context) {
    release(canvas);
    return null;
  }
  let reader = readerFor(tiles[0].width, tiles[0].height);
  const bounds = new OpaqueBounds();
  try {
    for (const tile of tiles) {
      context.clearRect(0, 0, tile.width, tile.height);
      context.drawImage(bitmap, tile.x, tile.y, tile.width, tile.height, 0, 0, tile.width, tile.height);
      const read = reader?.read(canvas, tile.width, tile.height) ?? null;
      if (!read && reader) {
        reader.dispose();
        reader = null;
      }
      bounds.add(read ?? context.getImageData(0, 0, tile.width, tile.height).data, tile.width, tile.x, tile.y);
    }
  } finally {
    reader?.dispose();
    release(canvas);
  }
  return bounds.trimBox(width, height);
}

/**
 * The transparent-border cut of a decoded picture. A PNG's box comes from its file, read as a
 * stream alongside the decode (`streamed`), when that read gives one for a picture of the decoded
 * size; anything else is scanned drawn.
 */
async function trimBox(bitmap: ImageBitmap, streamed: Promise<PngTrim | null>): Promise<Box | null> {
  const read = await streamed;
  if (read && read.width === bitmap.width && read.height === bitmap.height) return read.box;
  return findTrimBox(bitmap);
}

export async function prepareVisionImage(bytes: Uint8Array, mediaType: string, limit: number): Promise<PreparedImage> {
  const trimmable = mediaType === "image/png" || mediaType === "image/webp";
  const streamed = trimmable ? scanPngTrim(bytes).catch(() => null) : null;
  // A decode failure is the request's failure: the model cannot be sent a picture it cannot see.
  const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type: mediaType }), { imageOrientation: "from-image" });
  try {
    const part =
      (streamed ? await trimBox(bitmap, streamed) : null) ?? ({ x: 0, y: 0, width: bitmap.width, height: bitmap.height } satisfies Box);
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
