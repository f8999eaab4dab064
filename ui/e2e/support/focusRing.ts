// Whether the keyboard focus shows, read from the pixels: the same screen shot with the element
// focused and again without, compared with the libvips command-line tool in a band along each
// side of the element's box (a little outside, where a ring is drawn, and a little inside, where
// a border or an inset ring is). A ring that an ancestor which scrolls or contains its painting
// cuts off shows along some sides only.
import { execFile } from "node:child_process";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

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

export async function changedAlongSides(focused: string, unfocused: string, box: Box, workDir: string): Promise<SidesChanged> {
  const changed = join(workDir, "changed.v");
  const perBand = join(workDir, "changed-bands.v");
  await run("vips", ["relational", focused, unfocused, perBand, "noteq"]);
  await run("vips", ["bandbool", perBand, changed, "or"]);
  const [width, height] = (await Promise.all(["width", "height"].map((field) => run("vipsheader", ["-f", field, changed])))).map(
    ({ stdout }) => Number(stdout.trim()),
  );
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
    const cropWidth = Math.min(left + w, width) - l;
    const cropHeight = Math.min(top + h, height) - t;
    if (cropWidth <= 0 || cropHeight <= 0) {
      sides[side] = 0;
      continue;
    }
    const csv = join(workDir, `${side}.csv`);
    await run("vips", ["crop", changed, csv, String(l), String(t), String(cropWidth), String(cropHeight)]);
    const rows = (await readFile(csv, "utf8"))
      .split("\n")
      .filter((line) => line.trim() !== "")
      .map((line) => line.trim().split(/\s+/).map(Number));
    const hits = down ? rows.map((row) => row.some(Boolean)) : rows[0]!.map((_, column) => rows.some((row) => row[column]));
    sides[side] = hits.filter(Boolean).length / hits.length;
  }
  return sides;
}
