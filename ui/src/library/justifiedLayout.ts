// The justified rows of the galleries and their virtual window: pure functions, so the layout
// and the mounting budget can be checked without a browser.
import type { SourceImage } from "../ipc/bindings";

/** An import not finished yet: `id` is also the import id the back end knows it by. */
export interface PendingImport {
  id: string;
  path: string;
  /** The persona of the control that started it; absent in the vault. */
  personaId?: string;
  /** The image it made, once the back end has answered; its card then gives way to that image's. */
  imageId?: string;
  /** The drop or pick it came in with. */
  batchId?: string;
}

export type GalleryEntry = { kind: "pending"; pending: PendingImport } | { kind: "image"; image: SourceImage; tags: string[] | null };

export function galleryEntryKey(entry: GalleryEntry): string {
  return entry.kind === "pending" ? `pending-${entry.pending.id}` : entry.image.id;
}

function sameImage(a: SourceImage, b: SourceImage): boolean {
  if (a === b) return true;
  for (const key of Object.keys(b) as (keyof SourceImage)[]) if (a[key] !== b[key]) return false;
  return Object.keys(a).length === Object.keys(b).length;
}

function sameTags(a: readonly string[] | null, b: readonly string[] | null): boolean {
  return a === b || (a !== null && b !== null && a.length === b.length && a.every((tag, index) => tag === b[index]));
}

/**
 * The entries, each that came back the same as an entry in `kept` (by key) replaced by that one:
 * a reload builds every image anew, and the grid's rows and the cards compare by identity. A
 * pending import that learnt its image shows the same card, so it keeps its entry too.
 */
export function keepUnchangedEntries(kept: ReadonlyMap<string, GalleryEntry>, fresh: readonly GalleryEntry[]): GalleryEntry[] {
  return fresh.map((entry) => {
    const before = kept.get(galleryEntryKey(entry));
    if (!before || before.kind !== entry.kind) return entry;
    if (entry.kind === "pending") {
      const was = before.kind === "pending" ? before.pending : null;
      return was && was.path === entry.pending.path && was.personaId === entry.pending.personaId ? before : entry;
    }
    return before.kind === "image" && sameImage(before.image, entry.image) && sameTags(before.tags, entry.tags) ? before : entry;
  });
}

/** `next` when anything in it differs from `previous`, else `previous` itself. */
export function sameOrNext<T>(previous: readonly T[], next: T[]): readonly T[] {
  return previous.length === next.length && next.every((item, index) => item === previous[index]) ? previous : next;
}

/** Width over height when both are positive, else a square; a pending import is a square. */
export function galleryEntryAspectRatio(entry: GalleryEntry): number {
  if (entry.kind === "pending") return 1;
  const { width, height } = entry.image;
  return width != null && height != null && width > 0 && height > 0 ? width / height : 1;
}

export const GRID_GAP = 12;

/** The longer side of a stored thumbnail, in pixels. */
export const THUMBNAIL_LONG_SIDE = 512;

/**
 * The tallest an entry's picture can be drawn, in CSS pixels, before the screen has more pixels
 * than its thumbnail: at a device pixel ratio of 2 a 512 px thumbnail covers 256 CSS pixels. No
 * bound for a picture drawn from its own file (there is nothing sharper to show) or a pending card.
 */
export function sharpHeightOf(entry: GalleryEntry, devicePixelRatio: number): number {
  if (entry.kind !== "image" || !entry.image.thumbnailLocalPath) return Infinity;
  const aspect = galleryEntryAspectRatio(entry);
  const thumbnailHeight = aspect >= 1 ? THUMBNAIL_LONG_SIDE / aspect : THUMBNAIL_LONG_SIDE;
  return thumbnailHeight / Math.max(1, devicePixelRatio);
}

export interface RowItem<T> {
  entry: T;
  width: number;
}

export interface JustifiedRow<T> {
  items: RowItem<T>[];
  /** The image height; the card chrome comes on top. */
  height: number;
}

/**
 * Fills rows edge to edge: a row closes as soon as its entries at the target height reach the
 * width, and is then scaled to fit exactly; what is left at the end keeps the target height.
 * `maxHeight` gives, per entry, the tallest it can be drawn sharp (its picture's own pixels): a row
 * is held at or below the lowest of its entries, never below half the target height.
 */
export function layoutJustifiedRows<T>(
  entries: readonly T[],
  aspectRatio: (entry: T) => number,
  containerWidth: number,
  targetRowHeight: number,
  gap: number = GRID_GAP,
  maxHeight?: (entry: T) => number,
): JustifiedRow<T>[] {
  const rows: JustifiedRow<T>[] = [];
  if (entries.length === 0 || containerWidth <= 0) return rows;
  const floor = targetRowHeight / 2;
  let pending: T[] = [];
  let ratios: number[] = [];
  let sum = 0;
  let rowTarget = targetRowHeight;
  for (const entry of entries) {
    const ratio = aspectRatio(entry);
    pending.push(entry);
    ratios.push(ratio);
    sum += ratio;
    if (maxHeight) rowTarget = Math.min(rowTarget, Math.max(floor, maxHeight(entry)));
    const gaps = gap * (pending.length - 1);
    if (sum * rowTarget + gaps < containerWidth) continue;
    const height = (containerWidth - gaps) / sum;
    const widths = ratios.map((r) => Math.round(r * height));
    const available = Math.round(containerWidth - gaps);
    widths[widths.length - 1] += available - widths.reduce((total, width) => total + width, 0);
    rows.push({ items: pending.map((item, index) => ({ entry: item, width: widths[index] })), height: Math.round(height) });
    pending = [];
    ratios = [];
    sum = 0;
    rowTarget = targetRowHeight;
  }
  if (pending.length > 0) {
    const height = Math.round(rowTarget);
    rows.push({
      items: pending.map((item, index) => ({ entry: item, width: Math.round(ratios[index] * height) })),
      height,
    });
  }
  return rows;
}

export interface RowGeometry {
  count: number;
  /** The top of every row, and one more: the total height. Each row is followed by the gap. */
  tops: number[];
  /** How many entries come before every row, and one more: the entry count. */
  entriesBefore: number[];
  totalHeight: number;
}

export function rowGeometry(rows: readonly JustifiedRow<unknown>[], chromeHeight: number, gap: number = GRID_GAP): RowGeometry {
  const tops = [0];
  const entriesBefore = [0];
  for (const row of rows) {
    tops.push(tops[tops.length - 1] + row.height + chromeHeight + gap);
    entriesBefore.push(entriesBefore[entriesBefore.length - 1] + row.items.length);
  }
  return { count: rows.length, tops, entriesBefore, totalHeight: tops[rows.length] };
}

/** The same rows at the same places, holding as many entries each. */
export function sameGeometry(a: RowGeometry, b: RowGeometry): boolean {
  if (a.count !== b.count) return false;
  for (let row = 0; row <= a.count; row += 1) {
    if (a.tops[row] !== b.tops[row] || a.entriesBefore[row] !== b.entriesBefore[row]) return false;
  }
  return true;
}

export interface RowWindow {
  /** The first row to mount. */
  start: number;
  /** The row after the last one to mount. */
  end: number;
  spacerAbove: number;
  spacerBelow: number;
}

export interface WindowOptions {
  /** Screens mounted beyond the viewport on each side. */
  overscanScreens: number;
  maxEntries: number;
}

export const DEFAULT_WINDOW_OPTIONS: WindowOptions = { overscanScreens: 1, maxEntries: 80 };

/** The last row whose top is at or above `y` (strictly above with `strict`), or the first row. */
function rowAt(geometry: RowGeometry, y: number, strict = false): number {
  let low = 0;
  let high = geometry.count - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    const top = geometry.tops[middle];
    if (strict ? top < y : top <= y) low = middle;
    else high = middle - 1;
  }
  return low;
}

/**
 * The rows within the overscan of the viewport, then trimmed back to the entry budget by giving
 * up overscan rows from the larger side; the visible rows themselves always stay.
 */
export function computeVisibleRowWindow(
  geometry: RowGeometry,
  viewportTop: number,
  viewportHeight: number,
  options: WindowOptions = DEFAULT_WINDOW_OPTIONS,
): RowWindow {
  if (geometry.count === 0) return { start: 0, end: 0, spacerAbove: 0, spacerBelow: 0 };
  const viewportBottom = viewportTop + viewportHeight;
  const overscan = options.overscanScreens * viewportHeight;
  const firstVisible = rowAt(geometry, viewportTop);
  // A row that starts exactly at the bottom edge is not visible.
  const endVisible = Math.max(firstVisible + 1, rowAt(geometry, viewportBottom, true) + 1);
  let start = rowAt(geometry, viewportTop - overscan);
  let end = Math.max(endVisible, rowAt(geometry, viewportBottom + overscan, true) + 1);
  const entries = () => geometry.entriesBefore[end] - geometry.entriesBefore[start];
  while (entries() > options.maxEntries) {
    const above = firstVisible - start;
    const below = end - endVisible;
    if (above === 0 && below === 0) break;
    if (above >= below || below === 0) start += 1;
    else end -= 1;
  }
  return { start, end, spacerAbove: geometry.tops[start], spacerBelow: geometry.totalHeight - geometry.tops[end] };
}

/** Only the rows the viewport shows. */
export const VISIBLE_ONLY_WINDOW_OPTIONS: WindowOptions = { overscanScreens: 0, maxEntries: DEFAULT_WINDOW_OPTIONS.maxEntries };

/**
 * The next window on the way to `target`. Mounting a whole window at once after a jump took one
 * long frame, so a window that does not hold the visible rows becomes those rows alone, and a
 * window that holds them grows toward the target by at most `rowsPerStep` rows on each side;
 * rows leaving the target go at once.
 */
export function stepRowWindow(
  current: { start: number; end: number },
  target: { start: number; end: number },
  visible: { start: number; end: number },
  rowsPerStep: number,
): { start: number; end: number } {
  if (visible.start < current.start || visible.end > current.end) return { start: visible.start, end: visible.end };
  return { start: Math.max(target.start, current.start - rowsPerStep), end: Math.min(target.end, current.end + rowsPerStep) };
}

export type GalleryDensity = "compact" | "normal" | "large";

/** Each density's grid mark ("3x3") beside its name from the texts, and its row height. */
export const GALLERY_DENSITIES: ReadonlyArray<{ value: GalleryDensity; hint: string; rowHeight: number }> = [
  { value: "compact", hint: "3x3", rowHeight: 220 },
  { value: "normal", hint: "2x2", rowHeight: 300 },
  { value: "large", hint: "1x1", rowHeight: 380 },
];

export const DEFAULT_GALLERY_DENSITY: GalleryDensity = "normal";

/** Any other value counts as the default. */
export function normalizeGalleryDensity(value: unknown): GalleryDensity {
  return GALLERY_DENSITIES.some((density) => density.value === value) ? (value as GalleryDensity) : DEFAULT_GALLERY_DENSITY;
}

export function galleryRowHeight(density: GalleryDensity): number {
  return GALLERY_DENSITIES.find((entry) => entry.value === density)!.rowHeight;
}

/** The caption strip under each card's image: only the detailed card style has one. */
export function cardChromeHeight(cardViewMode: string): number {
  return cardViewMode === "minimal" ? 0 : 32;
}
