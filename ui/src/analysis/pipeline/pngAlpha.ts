// The transparent-border box of a PNG read from the file itself, a few rows at a time: the pixel
// data is inflated as a stream and unfiltered row by row, so the scan holds two rows, not the
// picture. A web view that draws part of a decoded picture may copy the whole of it first, which
// for a large picture costs as much as reading every pixel at once.
import { OpaqueBounds, type Box } from "./imageGeometry";
import { InflateError, inflateInto } from "./inflate";

export interface PngTrim {
  width: number;
  height: number;
  /** The part to send, or null when nothing is to be cut. */
  box: Box | null;
}

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
/** Compressed bytes handed to the inflater at once. */
const MAX_ROW_BYTES = 1 << 24;
/** Inflated bytes between two pauses on the page's thread: a few milliseconds of work. */
const PAGE_SLICE_BYTES = 2 << 20;

interface Header {
  width: number;
  height: number;
  bitDepth: number;
  colorType: number;
}

interface Layout {
  header: Header;
  /** The IDAT chunks' data, in order, as views of the file. */
  data: Uint8Array[];
  /** Alpha of each palette entry (type 3), from tRNS; entries it leaves out are opaque. */
  paletteAlpha: Uint8Array | null;
  /** The transparent colour's samples (types 0 and 2), from tRNS. */
  transparentKey: number[] | null;
}

const CHANNELS: Record<number, number> = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };
const DEPTHS: Record<number, number[]> = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] };

function readUint32(bytes: Uint8Array, at: number): number {
  return ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
}

/**
 * The chunks a scan needs, or null for a file this scan does not read the way a web view draws it:
 * not a PNG, a malformed chunk list, an interlaced or animated picture, or one turned by its own
 * orientation (a web view draws those turned, and the box would be of the unturned picture).
 */
function readLayout(bytes: Uint8Array): Layout | null {
  if (bytes.length < 8 || SIGNATURE.some((byte, i) => bytes[i] !== byte)) return null;
  let header: Header | null = null;
  const data: Uint8Array[] = [];
  let dataEnded = false;
  let paletteSize = 0;
  let trns: Uint8Array | null = null;
  for (let at = 8; ;) {
    if (at + 12 > bytes.length) return null;
    const length = readUint32(bytes, at);
    const type = String.fromCharCode(bytes[at + 4], bytes[at + 5], bytes[at + 6], bytes[at + 7]);
    const body = at + 8;
    if (length > bytes.length - body - 4) return null;
    const content = bytes.subarray(body, body + length);
    if (header === null && type !== "IHDR") return null;
    if (type === "IHDR") {
      if (header !== null || length !== 13) return null;
      const [bitDepth, colorType, compression, filter, interlace] = content.subarray(8, 13);
      header = { width: readUint32(content, 0), height: readUint32(content, 4), bitDepth, colorType };
      if (header.width === 0 || header.height === 0 || !DEPTHS[colorType]?.includes(bitDepth)) return null;
      if (compression !== 0 || filter !== 0 || interlace !== 0) return null;
    } else if (type === "IDAT") {
      // Pixel data split by other chunks is not read the same way by every decoder.
      if (dataEnded) return null;
      data.push(content);
    } else if (type === "IEND") {
      break;
    } else if (type === "PLTE") {
      paletteSize = length / 3;
    } else if (type === "tRNS") {
      trns = content;
    } else if (type === "acTL" || type === "eXIf") {
      return null;
    }
    if (data.length > 0 && type !== "IDAT") dataEnded = true;
    at = body + length + 4;
  }
  if (header === null || data.length === 0) return null;
  let paletteAlpha: Uint8Array | null = null;
  let transparentKey: number[] | null = null;
  if (header.colorType === 3) {
    if (paletteSize === 0) return null;
    paletteAlpha = new Uint8Array(256).fill(255);
    if (trns) paletteAlpha.set(trns.subarray(0, 256));
  } else if (trns && (header.colorType === 0 || header.colorType === 2)) {
    const samples = CHANNELS[header.colorType];
    if (trns.length < samples * 2) return null;
    transparentKey = Array.from({ length: samples }, (_, i) => (trns[i * 2] << 8) | trns[i * 2 + 1]);
  }
  return { header, data, paletteAlpha, transparentKey };
}

/** Whether pixel `x` of an unfiltered row shows anything: its alpha is not 0 once drawn. */
type Visible = (row: Uint8Array, x: number) => boolean;

/**
 * How to tell a row's visible pixels, and which bytes of each pixel that needs unfiltered (a
 * filter only mixes a byte with the same byte of the pixel to its left and the row above, so the
 * others can be left filtered). When no pixel can be clear, none.
 */
function visibility(layout: Layout): { visible: Visible; bytes: number[] } {
  const opaque = { visible: () => true, bytes: [] };
  const { bitDepth, colorType } = layout.header;
  const wide = bitDepth === 16;
  const pixelBytes = Math.max(1, (CHANNELS[colorType] * bitDepth) >> 3);
  const all = Array.from({ length: pixelBytes }, (_, i) => i);
  if (colorType === 4 || colorType === 6) {
    // A 16-bit alpha is drawn as its high byte: below 256 it is drawn clear.
    const alpha = pixelBytes - (wide ? 2 : 1);
    return { visible: (row, x) => row[x * pixelBytes + alpha] !== 0, bytes: [alpha] };
  }
  const sample = sampleReader(bitDepth);
  if (colorType === 3) {
    const alpha = layout.paletteAlpha!;
    if (alpha.every((value) => value !== 0)) return opaque;
    return { visible: (row, x) => alpha[sample(row, x)] !== 0, bytes: all };
  }
  const key = layout.transparentKey;
  if (!key) return opaque;
  if (colorType === 0) return { visible: (row, x) => sample(row, x) !== key[0], bytes: all };
  return {
    visible: (row, x) => sample(row, x * 3) !== key[0] || sample(row, x * 3 + 1) !== key[1] || sample(row, x * 3 + 2) !== key[2],
    bytes: all,
  };
}

/** Sample `i` of an unfiltered row, at the picture's bit depth. */
function sampleReader(bitDepth: number): (row: Uint8Array, i: number) => number {
  if (bitDepth === 16) return (row, i) => (row[i * 2] << 8) | row[i * 2 + 1];
  if (bitDepth === 8) return (row, i) => row[i];
  const mask = (1 << bitDepth) - 1;
  return (row, i) => {
    const bit = i * bitDepth;
    return (row[bit >> 3] >> (8 - bitDepth - (bit & 7))) & mask;
  };
}

/** Undoes a row's filter (0 to 4) in place for the pixel bytes at `offsets`. */
export function unfilter(filter: number, row: Uint8Array, above: Uint8Array, pixelBytes: number, offsets: number[]): void {
  const length = row.length;
  for (const offset of offsets) {
    switch (filter) {
      case 0:
        break;
      case 1:
        for (let i = offset + pixelBytes; i < length; i += pixelBytes) row[i] = (row[i] + row[i - pixelBytes]) & 0xff;
        break;
      case 2:
        for (let i = offset; i < length; i += pixelBytes) row[i] = (row[i] + above[i]) & 0xff;
        break;
      case 3:
        row[offset] = (row[offset] + (above[offset] >> 1)) & 0xff;
        for (let i = offset + pixelBytes; i < length; i += pixelBytes) row[i] = (row[i] + ((row[i - pixelBytes] + above[i]) >> 1)) & 0xff;
        break;
      case 4:
        row[offset] = (row[offset] + above[offset]) & 0xff;
        for (let i = offset + pixelBytes; i < length; i += pixelBytes) {
          const a = row[i - pixelBytes];
          const b = above[i];
          const c = above[i - pixelBytes];
          const p = a + b - c;
          const pa = Math.abs(p - a);
          const pb = Math.abs(p - b);
          const pc = Math.abs(p - c);
          row[i] = (row[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c)) & 0xff;
        }
        break;
    }
  }
}

/**
 * The box the transparency scan would find on the drawn picture, read from the PNG file's bytes,
 * or null when this file must be scanned drawn instead: not a PNG this scan reads (see
 * `readLayout`), or pixel data that is damaged or short.
 */
export async function scanPngTrim(bytes: Uint8Array): Promise<PngTrim | null> {
  const layout = readLayout(bytes);
  if (!layout) return null;
  const { width, height, bitDepth, colorType } = layout.header;
  const bounds = new OpaqueBounds();
  // A picture that cannot be clear is still read through: a short one is drawn with clear rows.
  const { visible, bytes: offsets } = visibility(layout);
  const pixelBytes = Math.max(1, (CHANNELS[colorType] * bitDepth) >> 3);
  const rowBytes = Math.ceil((width * CHANNELS[colorType] * bitDepth) / 8);
  // Wider than any web view decodes: left to the drawn scan, which reports it.
  if (rowBytes > MAX_ROW_BYTES) return null;
  let row = new Uint8Array(rowBytes);
  let above = new Uint8Array(rowBytes);
  let filter = -1;
  let filled = 0;
  let y = 0;
  // Answers true once every row is read: what follows the last row is drawn by no one.
  const takeRows = (data: Uint8Array): boolean => {
    for (let at = 0; at < data.length;) {
      if (filter < 0) {
        filter = data[at++];
        if (filter > 4) throw new InflateError("a row has an unknown filter");
        continue;
      }
      const take = Math.min(rowBytes - filled, data.length - at);
      row.set(data.subarray(at, at + take), filled);
      filled += take;
      at += take;
      if (filled < rowBytes) continue;
      unfilter(filter, row, above, pixelBytes, offsets);
      let first = 0;
      while (first < width && !visible(row, first)) first += 1;
      if (first < width) {
        let last = width - 1;
        while (last > first && !visible(row, last)) last -= 1;
        bounds.addSpan(y, first, last);
      }
      [row, above] = [above, row];
      filter = -1;
      filled = 0;
      y += 1;
      if (y === height) return true;
    }
    return false;
  };
  try {
    // On the page's own thread (no worker), a large picture is read in slices that let the page draw.
    const onPage = typeof document !== "undefined";
    await inflateInto(layout.data, takeRows, onPage ? () => new Promise((resolve) => setTimeout(resolve, 0)) : undefined, PAGE_SLICE_BYTES);
  } catch (error) {
    // A damaged or short stream: the drawn picture is what counts.
    if (error instanceof InflateError) return null;
    throw error;
  }
  if (y < height) return null;
  return { width, height, box: bounds.trimBox(width, height) };
}
