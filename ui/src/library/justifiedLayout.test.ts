import { describe, expect, it } from "vitest";
import type { SourceImage } from "../ipc";
import {
  GRID_GAP,
  computeVisibleRowWindow,
  galleryEntryAspectRatio,
  keepUnchangedEntries,
  layoutJustifiedRows,
  sameOrNext,
  sharpHeightOf,
  normalizeGalleryDensity,
  rowGeometry,
  type GalleryEntry,
} from "./justifiedLayout";

const ratio = (value: number) => value;
const widths = (rows: ReturnType<typeof layoutJustifiedRows<number>>) => rows.map((row) => row.items.map((item) => item.width));

describe("galleryEntryAspectRatio", () => {
  const imageEntry = (width: number | null, height: number | null): GalleryEntry => ({
    kind: "image",
    image: { id: "a", width, height } as SourceImage,
    tags: null,
  });
  it.each([
    [imageEntry(1600, 800), 2],
    [imageEntry(null, 800), 1],
    [imageEntry(1600, null), 1],
    [imageEntry(0, 800), 1],
    [imageEntry(1600, -1), 1],
    [{ kind: "pending", pending: { id: "p", path: "/x/a.png" } } as GalleryEntry, 1],
  ])("entry %# has the ratio %d", (entry, expected) => expect(galleryEntryAspectRatio(entry)).toBe(expected));
});

describe("layoutJustifiedRows", () => {
  it.each([
    { proves: "no entries give no rows", ratios: [], width: 1000, rows: [] as number[][], heights: [] as number[] },
    { proves: "a width of 0 gives no rows", ratios: [1, 1], width: 0, rows: [], heights: [] },
    { proves: "a single very wide image fills its row alone", ratios: [10, 1], width: 1000, rows: [[1000], [300]], heights: [100, 300] },
    {
      proves: "the last row keeps the target height and does not stretch",
      ratios: [1, 1],
      width: 1000,
      rows: [[300, 300]],
      heights: [300],
    },
    {
      proves: "a row closes as soon as it reaches the width, scaled to fit",
      ratios: [1, 1, 1, 1, 1],
      width: 1000,
      rows: [[241, 241, 241, 241], [300]],
      heights: [241, 300],
    },
    {
      proves: "the last entry takes the rounding difference",
      ratios: [1.5, 1.5, 0.75],
      width: 1000,
      // h = 976 / 3.75 = 260.27: 390.4 and 195.2 round to 390, 390, 195, one short of 976.
      rows: [[390, 390, 196]],
      heights: [260],
    },
  ])("$proves", ({ ratios, width, rows, heights }) => {
    const laid = layoutJustifiedRows(ratios, ratio, width, 300);
    expect(widths(laid)).toEqual(rows);
    expect(laid.map((row) => row.height)).toEqual(heights);
  });

  // Each entry here is its ratio; the tallest it can be drawn sharp is given beside.
  it.each([
    {
      proves: "a row under its entries' bound is as before",
      ratios: [1, 1, 1, 1],
      bounds: [400, 400, 400, 400],
      rows: [[241, 241, 241, 241]],
      heights: [241],
    },
    {
      proves: "a row whose entry is bounded below the target takes more entries and closes lower",
      ratios: [1, 1, 1, 1, 1, 1],
      bounds: [Infinity, 190, Infinity, Infinity, Infinity, Infinity],
      rows: [[157, 157, 157, 157, 157, 155]],
      heights: [157],
    },
    { proves: "a last row keeps the bounded height", ratios: [1, 1], bounds: [Infinity, 200], rows: [[200, 200]], heights: [200] },
    {
      proves: "a bound never takes a row below half the target",
      ratios: [1, 1],
      bounds: [20, Infinity],
      rows: [[150, 150]],
      heights: [150],
    },
  ])("$proves", ({ ratios, bounds, rows, heights }) => {
    const entries = ratios.map((value, index) => ({ value, bound: bounds[index]! }));
    const laid = layoutJustifiedRows(
      entries,
      (entry) => entry.value,
      1000,
      300,
      GRID_GAP,
      (entry) => entry.bound,
    );
    expect(laid.map((row) => row.items.map((item) => item.width))).toEqual(rows);
    expect(laid.map((row) => row.height)).toEqual(heights);
  });

  it.each([
    { what: "a landscape thumbnail at 1x", size: [1600, 1200], thumbnail: true, ratio: 1, sharp: 384 },
    { what: "a landscape thumbnail at 2x", size: [1600, 1200], thumbnail: true, ratio: 2, sharp: 192 },
    { what: "a portrait thumbnail at 2x", size: [900, 1600], thumbnail: true, ratio: 2, sharp: 256 },
    { what: "a picture drawn from its own file", size: [400, 300], thumbnail: false, ratio: 2, sharp: Infinity },
  ])("draws $what at most $sharp px tall", ({ size: [width, height], thumbnail, ratio: dpr, sharp }) => {
    const image = { id: "a", width, height, thumbnailLocalPath: thumbnail ? "/t/a.jpg" : null } as SourceImage;
    expect(sharpHeightOf({ kind: "image", image, tags: null }, dpr)).toBe(sharp);
    expect(sharpHeightOf({ kind: "pending", pending: { id: "p", path: "/x.png" } }, dpr)).toBe(Infinity);
  });

  it("closed rows add up to the container width rounded to a whole pixel", () => {
    // A fixed pseudo-random mix of portrait, landscape and square images.
    let seed = 7;
    const next = () => ((seed = (seed * 16807) % 2147483647) / 2147483647) * 2.6 + 0.4;
    const ratios = Array.from({ length: 400 }, next);
    for (const width of [333.3, 800, 1017.6, 1499.5]) {
      const rows = layoutJustifiedRows(ratios, ratio, width, 220);
      expect(rows.length).toBeGreaterThan(20);
      expect(rows.flatMap((row) => row.items.map((item) => item.entry))).toEqual(ratios);
      for (const row of rows.slice(0, -1)) {
        const sum = row.items.reduce((total, item) => total + item.width, 0) + GRID_GAP * (row.items.length - 1);
        expect(sum).toBe(Math.round(width));
      }
    }
  });
});

describe("computeVisibleRowWindow", () => {
  const squares = Array.from({ length: 1000 }, () => 1);
  // Four squares per row: 241 px images under a 32 px caption.
  const rows = layoutJustifiedRows(squares, ratio, 1000, 300);
  const geometry = rowGeometry(rows, 32);

  it("keeps the geometry's running sums", () => {
    expect(geometry.count).toBe(250);
    expect(geometry.tops.slice(0, 3)).toEqual([0, 285, 570]);
    expect(geometry.entriesBefore.slice(0, 3)).toEqual([0, 4, 8]);
    expect(geometry.totalHeight).toBe(250 * 285);
  });

  it("mounts at most 80 of 1,000 squares wherever the viewport is, and always the visible rows", () => {
    for (const viewportHeight of [400, 800, 1400]) {
      for (let top = -500; top <= geometry.totalHeight + 500; top += 97) {
        const window = computeVisibleRowWindow(geometry, top, viewportHeight);
        const mounted = geometry.entriesBefore[window.end] - geometry.entriesBefore[window.start];
        expect(mounted).toBeLessThanOrEqual(80);
        const firstVisible = Math.min(geometry.count - 1, Math.max(0, Math.floor(top / 285)));
        const lastVisible = Math.min(geometry.count - 1, Math.max(0, Math.ceil((top + viewportHeight) / 285) - 1));
        expect(window.start).toBeLessThanOrEqual(firstVisible);
        expect(window.end).toBeGreaterThan(lastVisible);
        const drawn = geometry.tops[window.end] - geometry.tops[window.start];
        expect(window.spacerAbove + drawn + window.spacerBelow).toBe(geometry.totalHeight);
      }
    }
  });

  it("extends a screen each way when the budget allows, and gives up overscan from the larger side", () => {
    const small = rowGeometry(
      layoutJustifiedRows(
        Array.from({ length: 200 }, () => 10),
        ratio,
        1000,
        300,
      ),
      0,
    );
    // One image per 100 px row plus the 12 px gap: rows every 112 px.
    expect(computeVisibleRowWindow(small, 1120, 224)).toMatchObject({ start: 8, end: 14 });
    expect(computeVisibleRowWindow(small, 1120, 224, { overscanScreens: 2, maxEntries: 80 })).toMatchObject({ start: 6, end: 16 });
    // With room for six entries the two visible rows stay with two overscan rows on each side.
    expect(computeVisibleRowWindow(small, 1120, 224, { overscanScreens: 2, maxEntries: 6 })).toMatchObject({ start: 8, end: 14 });
    // Near the top there is less overscan above, so the rows below are given up first.
    expect(computeVisibleRowWindow(small, 112, 224, { overscanScreens: 2, maxEntries: 4 })).toMatchObject({ start: 0, end: 4 });
    // Visible rows are never given up, even past the budget.
    expect(computeVisibleRowWindow(small, 1120, 672, { overscanScreens: 2, maxEntries: 2 })).toMatchObject({ start: 10, end: 16 });
  });

  it("is empty without rows", () => {
    expect(computeVisibleRowWindow(rowGeometry([], 32), 0, 800)).toEqual({ start: 0, end: 0, spacerAbove: 0, spacerBelow: 0 });
  });
});

describe("normalizeGalleryDensity", () => {
  it.each([
    ["compact", "compact"],
    ["large", "large"],
    ["huge", "normal"],
    [null, "normal"],
  ])("%s reads as %s", (stored, density) => expect(normalizeGalleryDensity(stored)).toBe(density));
});

describe("keepUnchangedEntries", () => {
  const photo = (id: string, fields: Partial<SourceImage> = {}) =>
    ({ id, imageLocalPath: `/data/${id}.jpg`, width: 1600, height: 1200, subjectType: null, ...fields }) as SourceImage;
  const pending = { id: "p1", path: "/in/a.png" };
  const kept: GalleryEntry[] = [
    { kind: "pending", pending },
    { kind: "image", image: photo("a"), tags: ["1woman"] },
    { kind: "image", image: photo("b"), tags: null },
    { kind: "image", image: photo("c"), tags: ["dress"] },
  ];
  const byKey = new Map(kept.map((entry) => [entry.kind === "pending" ? `pending-${entry.pending.id}` : entry.image.id, entry]));

  it.each<[string, GalleryEntry, boolean]>([
    ["the same pending import", { kind: "pending", pending }, true],
    // Its card is the same until the image's card takes its place.
    ["a pending import that learnt its image", { kind: "pending", pending: { ...pending, imageId: "a" } }, true],
    ["a pending import of another file", { kind: "pending", pending: { ...pending, path: "/in/b.png" } }, false],
    ["an image read again unchanged", { kind: "image", image: photo("a"), tags: ["1woman"] }, true],
    ["an image with a new subject type", { kind: "image", image: photo("a", { subjectType: "PHOTO_PERSON" }), tags: ["1woman"] }, false],
    ["an image with one tag more", { kind: "image", image: photo("a"), tags: ["1woman", "dress"] }, false],
    ["an image that has tags now", { kind: "image", image: photo("b"), tags: [] }, false],
    ["an image with a field more", { kind: "image", image: { ...photo("c"), extra: 1 } as SourceImage, tags: ["dress"] }, false],
    ["an image not shown before", { kind: "image", image: photo("d"), tags: null }, false],
  ])("%s", (_name, entry, same) => {
    const [result] = keepUnchangedEntries(byKey, [entry]);
    expect(result).toBe(same ? byKey.get(entry.kind === "pending" ? `pending-${entry.pending.id}` : entry.image.id) : entry);
  });
});

describe("sameOrNext", () => {
  const a = { id: "a" };
  const b = { id: "b" };
  it.each([
    ["the same items", [a, b], [a, b], true],
    ["an item replaced", [a, b], [a, { id: "b" }], false],
    ["an item more", [a], [a, b], false],
    ["an item less", [a, b], [a], false],
  ])("%s", (_name, previous, next, same) => expect(sameOrNext(previous, next)).toBe(same ? previous : next));
});
