// @vitest-environment node
import { deflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { OpaqueBounds } from "./imageGeometry";
import { scanPngTrim, unfilter } from "./pngAlpha";

// A small PNG writer with every filter, so the scan's unfiltering meets each one.
const CHANNELS: Record<number, number> = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

function chunk(type: string, body: Uint8Array): Uint8Array {
  const out = new Uint8Array(body.length + 12);
  new DataView(out.buffer).setUint32(0, body.length);
  out.set(
    [...type].map((c) => c.charCodeAt(0)),
    4,
  );
  out.set(body, 8);
  return out; // The scan does not check CRCs; decoders that do see the same bytes.
}

function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

function filterRow(filter: number, row: Uint8Array, above: Uint8Array, bpp: number): Uint8Array {
  const out = new Uint8Array(row.length);
  for (let i = 0; i < row.length; i++) {
    const a = i >= bpp ? row[i - bpp] : 0;
    const b = above[i];
    const c = i >= bpp ? above[i - bpp] : 0;
    const p = a + b - c;
    const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
    const predicted = [0, a, b, (a + b) >> 1, paeth][filter];
    out[i] = (row[i] - predicted) & 0xff;
  }
  return out;
}

interface Picture {
  width: number;
  height: number;
  colorType: number;
  bitDepth: number;
  /** Sample values of pixel (x, y), one per channel, at the bit depth. */
  samples: (x: number, y: number) => number[];
  palette?: number;
  trns?: number[];
  trnsWide?: number[];
  interlace?: number;
  extra?: [string, Uint8Array][];
}

/** The raw rows, each prefixed with a filter byte cycling through all five. */
function pixelData({ width, height, colorType, bitDepth, samples }: Picture): Uint8Array {
  const channels = CHANNELS[colorType];
  const rowBytes = Math.ceil((width * channels * bitDepth) / 8);
  const bpp = Math.max(1, (channels * bitDepth) >> 3);
  const rows: Uint8Array[] = [];
  let above = new Uint8Array(rowBytes);
  for (let y = 0; y < height; y++) {
    const row = new Uint8Array(rowBytes);
    for (let x = 0; x < width; x++) {
      samples(x, y).forEach((value, c) => {
        const index = x * channels + c;
        if (bitDepth === 16) row.set([value >> 8, value & 0xff], index * 2);
        else if (bitDepth === 8) row[index] = value;
        else row[(index * bitDepth) >> 3] |= value << (8 - bitDepth - ((index * bitDepth) & 7));
      });
    }
    const filter = (y * 3 + 1) % 5;
    rows.push(Uint8Array.of(filter), filterRow(filter, row, above, bpp));
    above = row;
  }
  return concat(rows);
}

function png(picture: Picture, data: Uint8Array = deflateSync(pixelData(picture)), split = 3): Uint8Array {
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, picture.width);
  view.setUint32(4, picture.height);
  header.set([picture.bitDepth, picture.colorType, 0, 0, picture.interlace ?? 0], 8);
  const parts = [Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a), chunk("IHDR", header)];
  if (picture.palette) parts.push(chunk("PLTE", new Uint8Array(picture.palette * 3)));
  if (picture.trns) parts.push(chunk("tRNS", Uint8Array.from(picture.trns)));
  for (const [type, body] of picture.extra ?? []) parts.push(chunk(type, body));
  // The data in several IDAT chunks, as encoders split it.
  const step = Math.ceil(data.length / split);
  for (let at = 0; at < data.length; at += step) parts.push(chunk("IDAT", data.subarray(at, at + step)));
  parts.push(chunk("IEND", new Uint8Array()));
  return concat(parts);
}

/** The box of the pixels `shown` marks, as the drawn scan finds it. */
function expectedBox(width: number, height: number, shown: (x: number, y: number) => boolean) {
  const bounds = new OpaqueBounds();
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) if (shown(x, y)) bounds.addSpan(y, x, x);
  return bounds.trimBox(width, height);
}

// Content in a block plus single pixels near two edges; pixel values vary so filters have work.
const W = 157;
const H = 131;
const shown = (x: number, y: number) => (x >= 60 && x < 90 && y >= 50 && y < 80) || (x === 3 && y === 70) || (x === 100 && y === 127);
const noise = (x: number, y: number, c: number) => (x * 31 + y * 17 + c * 7 + ((x * y) % 13)) & 0xff;

describe("the PNG alpha scan finds the drawn scan's box", () => {
  it("undoes each filter, on every byte or on one byte of each pixel", () => {
    const random = (n: number, seed: number) => Uint8Array.from({ length: n }, (_, i) => (Math.imul(i + seed, 2654435761) >>> 13) & 0xff);
    for (const bpp of [1, 3, 4, 8])
      for (let filter = 0; filter <= 4; filter++) {
        const [row, above] = [random(bpp * 50, filter), random(bpp * 50, 99 + bpp)];
        const whole = filterRow(filter, row, above, bpp);
        unfilter(filter, whole, above, bpp, [...Array(bpp).keys()]);
        expect([bpp, filter, whole]).toEqual([bpp, filter, row]);
        const one = filterRow(filter, row, above, bpp);
        unfilter(filter, one, above, bpp, [bpp - 1]);
        expect([bpp, filter, one.filter((_, i) => i % bpp === bpp - 1)]).toEqual([bpp, filter, row.filter((_, i) => i % bpp === bpp - 1)]);
      }
  });

  const cases: [string, Picture][] = [
    [
      "RGBA 8-bit",
      {
        width: W,
        height: H,
        colorType: 6,
        bitDepth: 8,
        samples: (x, y) => [noise(x, y, 0), noise(x, y, 1), noise(x, y, 2), shown(x, y) ? 1 + (noise(x, y, 3) % 255) : 0],
      },
    ],
    ["grey+alpha 8-bit", { width: W, height: H, colorType: 4, bitDepth: 8, samples: (x, y) => [noise(x, y, 0), shown(x, y) ? 255 : 0] }],
    // A 16-bit alpha under 256 is drawn clear: only the high byte counts.
    [
      "RGBA 16-bit",
      {
        width: W,
        height: H,
        colorType: 6,
        bitDepth: 16,
        samples: (x, y) => [noise(x, y, 0) * 257, 0, 9, shown(x, y) ? 256 + noise(x, y, 1) * 200 : noise(x, y, 3)],
      },
    ],
    [
      "grey+alpha 16-bit",
      { width: W, height: H, colorType: 4, bitDepth: 16, samples: (x, y) => [noise(x, y, 0) << 8, shown(x, y) ? 0xffff : 255] },
    ],
    [
      "palette 8-bit with tRNS",
      {
        width: W,
        height: H,
        colorType: 3,
        bitDepth: 8,
        palette: 200,
        trns: [255, 0, 128, 0],
        samples: (x, y) => [shown(x, y) ? [0, 2, 4, 150][noise(x, y, 0) % 4] : [1, 3][noise(x, y, 1) % 2]],
      },
    ],
    [
      "palette 2-bit with tRNS",
      {
        width: W,
        height: H,
        colorType: 3,
        bitDepth: 2,
        palette: 4,
        trns: [0],
        samples: (x, y) => [shown(x, y) ? 1 + (noise(x, y, 0) % 3) : 0],
      },
    ],
    [
      "grey 4-bit with tRNS",
      {
        width: W,
        height: H,
        colorType: 0,
        bitDepth: 4,
        trns: [0, 5],
        samples: (x, y) => [shown(x, y) ? [0, 4, 6, 15][noise(x, y, 0) % 4] : 5],
      },
    ],
    [
      "RGB 8-bit with tRNS",
      {
        width: W,
        height: H,
        colorType: 2,
        bitDepth: 8,
        trns: [0, 1, 0, 2, 0, 3],
        samples: (x, y) => (shown(x, y) ? [1, 2, noise(x, y, 0) === 3 ? 4 : noise(x, y, 0)] : [1, 2, 3]),
      },
    ],
    [
      "RGB 16-bit with tRNS",
      {
        width: W,
        height: H,
        colorType: 2,
        bitDepth: 16,
        trns: [1, 0, 2, 0, 3, 0],
        samples: (x, y) => (shown(x, y) ? [256, 512, 769] : [256, 512, 768]),
      },
    ],
  ];
  it.each(cases)("%s", async (_, picture) => {
    expect(await scanPngTrim(png(picture))).toEqual({ width: W, height: H, box: expectedBox(W, H, shown) });
  });

  it("cuts nothing from a picture that cannot be clear, and gives no box for a clear one", async () => {
    const opaque = { width: 40, height: 30, colorType: 2, bitDepth: 8, samples: () => [1, 2, 3] };
    const palette = { width: 40, height: 30, colorType: 3, bitDepth: 8, palette: 2, trns: [255, 10], samples: () => [1] };
    const clear = { width: 40, height: 30, colorType: 6, bitDepth: 8, samples: () => [255, 255, 255, 0] };
    for (const picture of [opaque, palette, clear]) expect(await scanPngTrim(png(picture))).toEqual({ width: 40, height: 30, box: null });
  });

  it("ignores data past the last row, as decoders do", async () => {
    const picture: Picture = { width: W, height: H, colorType: 6, bitDepth: 8, samples: (x, y) => [0, 0, 0, shown(x, y) ? 255 : 0] };
    const data = deflateSync(concat([pixelData(picture), new Uint8Array(5000).fill(7)]));
    expect((await scanPngTrim(png(picture, data)))?.box).toEqual(expectedBox(W, H, shown));
  });
});

describe("the PNG alpha scan leaves to the drawn scan what it cannot read as drawn", () => {
  const picture: Picture = {
    width: 64,
    height: 48,
    colorType: 6,
    bitDepth: 8,
    samples: (x, y) => [x, y, 0, x > 10 && x < 20 && y > 5 ? 255 : 0],
  };
  const good = png(picture);
  const raw = pixelData(picture);
  const badFilter = raw.slice();
  badFilter[(64 * 4 + 1) * 7] = 5;
  const afterData = good.length - 12; // the IEND chunk
  const cases: [string, Uint8Array][] = [
    ["not a PNG", Uint8Array.of(0xff, 0xd8, 0xff, 0xe0, 1, 2, 3, 4, 5, 6, 7, 8, 9)],
    ["cut in the pixel data", good.subarray(0, Math.floor(good.length * 0.6))],
    ["cut after the pixel data, no IEND", good.subarray(0, afterData)],
    ["rows missing from the data", png(picture, deflateSync(raw.subarray(0, raw.length - 100)))],
    ["an unknown row filter", png(picture, deflateSync(badFilter))],
    [
      "data that does not inflate",
      png(
        picture,
        Uint8Array.from({ length: 400 }, (_, i) => (i * 97) & 0xff),
      ),
    ],
    ["a zlib stream cut short", png(picture, deflateSync(raw).subarray(0, 60), 1)],
    ["interlaced", png({ ...picture, interlace: 1 })],
    ["animated", png({ ...picture, extra: [["acTL", new Uint8Array(8)]] })],
    ["turned by its own orientation", png({ ...picture, extra: [["eXIf", new Uint8Array(12)]] })],
    ["a palette picture without a palette", png({ ...picture, colorType: 3, bitDepth: 8, samples: () => [0] })],
    ["a bit depth the colour type does not have", png({ ...picture, bitDepth: 4 })],
    ["a chunk longer than the file", concat([good.subarray(0, 33), Uint8Array.of(0x7f, 0xff, 0xff, 0xff, 0x74, 0x45, 0x58, 0x74)])],
  ];
  it.each(cases)("%s", async (_, bytes) => {
    expect(await scanPngTrim(bytes)).toBeNull();
  });

  it("reads the same file whole", async () => {
    expect(await scanPngTrim(good)).toEqual({ width: 64, height: 48, box: { x: 0, y: 0, width: 44, height: 48 } });
  });
});
