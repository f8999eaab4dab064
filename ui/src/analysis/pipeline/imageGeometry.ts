// The arithmetic of picture preparation, apart from any canvas so it can be tested alone.

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Margin kept around the opaque content when a transparent border is cut. */
export const TRIM_MARGIN_PX = 24;

/** Running bounds of the pixels whose alpha is not 0, fed one region of RGBA pixels at a time. */
export class OpaqueBounds {
  minX = Infinity;
  minY = Infinity;
  maxX = -Infinity;
  maxY = -Infinity;

  /** `pixels` holds a region `width` wide whose top-left is (left, top) in the picture. */
  add(pixels: Uint8Array | Uint8ClampedArray, width: number, left: number, top: number): void {
    const rows = pixels.length / 4 / width;
    for (let row = 0; row < rows; row++) {
      const start = row * width * 4;
      let first = -1;
      for (let col = 0; col < width; col++) {
        if (pixels[start + col * 4 + 3] !== 0) {
          first = col;
          break;
        }
      }
      if (first < 0) continue;
      let last = first;
      for (let col = width - 1; col > first; col--) {
        if (pixels[start + col * 4 + 3] !== 0) {
          last = col;
          break;
        }
      }
      this.addSpan(top + row, left + first, left + last);
    }
  }

  /** Row `y` has content from column `first` to column `last`. */
  addSpan(y: number, first: number, last: number): void {
    if (y < this.minY) this.minY = y;
    if (y > this.maxY) this.maxY = y;
    if (first < this.minX) this.minX = first;
    if (last > this.maxX) this.maxX = last;
  }

  /**
   * The part to send: the content widened by the margin and clamped, or null when nothing is to
   * be cut (no content, content a single row or column, or the widened box is the whole picture).
   */
  trimBox(width: number, height: number): Box | null {
    if (this.maxX < this.minX || this.maxY <= this.minY || this.maxX <= this.minX) return null;
    const x0 = Math.max(0, this.minX - TRIM_MARGIN_PX);
    const y0 = Math.max(0, this.minY - TRIM_MARGIN_PX);
    const x1 = Math.min(width - 1, this.maxX + TRIM_MARGIN_PX);
    const y1 = Math.min(height - 1, this.maxY + TRIM_MARGIN_PX);
    if (x0 === 0 && y0 === 0 && x1 === width - 1 && y1 === height - 1) return null;
    return { x: x0, y: y0, width: x1 - x0 + 1, height: y1 - y0 + 1 };
  }
}

/** The size that fits within `limit` on its longer side, halves rounded up, never below 1 px. */
export function fitWithin(width: number, height: number, limit: number): { width: number; height: number } {
  if (width <= limit && height <= limit) return { width, height };
  const scale = limit / Math.max(width, height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/** Regions of at most `maxPixels` covering a picture, in rows of tiles, for scans that must not read it whole. */
export function scanTiles(width: number, height: number, maxPixels: number): Box[] {
  const tileWidth = Math.min(width, Math.max(1, Math.floor(Math.sqrt(maxPixels))));
  const tileHeight = Math.min(height, Math.max(1, Math.floor(maxPixels / tileWidth)));
  const tiles: Box[] = [];
  for (let y = 0; y < height; y += tileHeight) {
    for (let x = 0; x < width; x += tileWidth) {
      tiles.push({ x, y, width: Math.min(tileWidth, width - x), height: Math.min(tileHeight, height - y) });
    }
  }
  return tiles;
}

/** The media type a file is sent as, from its extension. */
export function mediaTypeOfPath(path: string): string {
  const extension = /\.([^./\\]+)$/.exec(path)?.[1]?.toLowerCase();
  if (extension === "jpg" || extension === "jpeg") return "image/jpeg";
  if (extension === "webp") return "image/webp";
  return "image/png";
}

export const VISION_RESOLUTION_PRESETS = { fast: 768, balanced: 1024, quality: 1568 } as const;

export function visionResolutionLimit(setting: string | null | undefined): number {
  return setting === "balanced" || setting === "quality" ? VISION_RESOLUTION_PRESETS[setting] : VISION_RESOLUTION_PRESETS.fast;
}
