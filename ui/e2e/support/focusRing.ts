// Whether the keyboard focus shows, read from the pixels: the same screen shot with the element
// focused and again without, compared in a band along each side of the element's box (a little
// outside, where a ring is drawn, and a little inside, where a border or an inset ring is). A ring
// that an ancestor which scrolls or contains its painting cuts off shows along some sides only.
// The shots are read here, not by a tool per step: starting an image tool costs more than the
// comparison, and a walk compares dozens of shots.
import { readFile } from "node:fs/promises";
import { inflateSync } from "node:zlib";
import { unfilter } from "../../src/analysis/pipeline/pngAlpha";

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** For each side, the share of its length along which some pixel changed (0 to 1). */
export interface SidesChanged {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

const OUTSIDE = 4;
const INSIDE = 8;

interface Shot {
  width: number;
  height: number;
  /** Bytes a pixel, 3 (RGB) or 4 (RGBA). */
  channels: number;
  pixels: Uint8Array;
}

/** A screen shot as the engine writes it: an 8-bit RGB or RGBA PNG, not interlaced. */
async function readShot(path: string): Promise<Shot> {
  const bytes = await readFile(path);
  const data: Buffer[] = [];
  let width = 0;
  let height = 0;
  let channels = 0;
  for (let at = 8; at + 8 <= bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    const content = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = content.readUInt32BE(0);
      height = content.readUInt32BE(4);
      const [depth, colorType, , , interlace] = content.subarray(8, 13);
      channels = colorType === 2 ? 3 : colorType === 6 ? 4 : 0;
      if (depth !== 8 || channels === 0 || interlace !== 0) throw new Error(`${path}: not an 8-bit RGB or RGBA PNG`);
    } else if (type === "IDAT") data.push(content);
    else if (type === "IEND") break;
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = new Uint8Array(stride * height);
  const offsets = Array.from({ length: channels }, (_, i) => i);
  let above = new Uint8Array(stride);
  for (let y = 0; y < height; y++) {
    const row = pixels.subarray(y * stride, (y + 1) * stride);
    row.set(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    unfilter(raw[y * (stride + 1)]!, row, above, channels, offsets);
    above = row;
  }
  return { width, height, channels, pixels };
}

export async function changedAlongSides(focused: string, unfocused: string, box: Box): Promise<SidesChanged> {
  const [a, b] = await Promise.all([readShot(focused), readShot(unfocused)]);
  if (a.width !== b.width || a.height !== b.height || a.channels !== b.channels) throw new Error("the two shots differ in size");
  const { width, height, channels } = a;
  const changed = (px: number, py: number) => {
    const at = (py * width + px) * channels;
    for (let c = 0; c < channels; c++) if (a.pixels[at + c] !== b.pixels[at + c]) return true;
    return false;
  };
  const x = Math.round(box.x);
  const y = Math.round(box.y);
  const right = Math.round(box.x + box.width);
  const bottom = Math.round(box.y + box.height);
  const band = INSIDE + OUTSIDE;
  // Each band: its left, top, width and height, and whether the side runs down (left, right).
  const bands: Record<keyof SidesChanged, [number, number, number, number, boolean]> = {
    left: [x - OUTSIDE, y, band, bottom - y, true],
    right: [right - INSIDE, y, band, bottom - y, true],
    top: [x, y - OUTSIDE, right - x, band, false],
    bottom: [x, bottom - INSIDE, right - x, band, false],
  };
  const sides = {} as SidesChanged;
  for (const [side, [left, top, w, h, down]] of Object.entries(bands) as [keyof SidesChanged, (typeof bands)["left"]][]) {
    const l = Math.max(0, left);
    const t = Math.max(0, top);
    const r = Math.min(left + w, width);
    const bt = Math.min(top + h, height);
    if (r <= l || bt <= t) {
      sides[side] = 0;
      continue;
    }
    // Along the side, each position counts when some pixel across the band at it changed.
    const [along, across] = down ? [bt - t, r - l] : [r - l, bt - t];
    let hits = 0;
    for (let i = 0; i < along; i++) {
      for (let j = 0; j < across; j++) {
        if (down ? changed(l + j, t + i) : changed(l + i, t + j)) {
          hits += 1;
          break;
        }
      }
    }
    sides[side] = hits / along;
  }
  return sides;
}
