// A library of real pictures made with the libvips command-line tool. The image rows and files
// are laid down as an import leaves them (rows with sqlite3), their thumbnails made by the
// back end's backfill; prompt chunks, personas, mappings and subject types go through the
// devserver's commands.
import { execFile, execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { existsSync } from "node:fs";
import { copyFile, mkdir, readFile, stat, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";
import { invokeCommand } from "./appPage";
import type { Devserver } from "./devserver";
import { stepGuardClock } from "./stepGuard";

const run = promisify(execFile);

export const SUBJECT_TYPE_CYCLE = [
  "PHOTO_PERSON",
  "ANIME_PERSON",
  "ANIMAL_CREATURE",
  "OBJECT_PRODUCT",
  "SCENERY_ARCH",
  "DIGITAL_3D",
  "TYPOGRAPHY_LOGO",
  null,
] as const;

export const CATEGORIES = [
  "SUBJECT",
  "FACIAL_FEATURES",
  "HAIR_STYLE",
  "SKIN_MAKEUP",
  "STYLE_MEDIUM",
  "ACTION_POSE",
  "ATTIRE_DETAILS",
  "ENVIRONMENT",
  "LIGHTING_COLOR",
  "RENDER_STYLE",
  "MATERIAL_TEXTURE",
  "COMPOSITION",
  "TYPEFACE_STYLE",
  "COLOR_PALETTE",
  "LAYOUT_COMPOSITION",
  "ICONOGRAPHY",
  "ARCHITECTURAL_STYLE",
] as const;

const ADJECTIVES = [
  "soft",
  "bold",
  "misty",
  "golden",
  "neon",
  "quiet",
  "rough",
  "glossy",
  "pale",
  "deep",
  "warm",
  "cold",
  "faded",
  "sharp",
  "hazy",
  "vivid",
  "dusty",
  "silky",
  "stark",
  "lush",
];
const NOUNS = ["light", "shadow", "fabric", "skyline", "portrait", "texture", "horizon", "glow", "grain", "pattern"];

/** 200 distinct tags. */
export const TAG_POOL: readonly string[] = NOUNS.flatMap((noun) => ADJECTIVES.map((adjective) => `${adjective} ${noun}`));

/** Width x height of the 60 pictures: landscape, portrait, square, panorama, tall. */
const SIZES: readonly [number, number][] = [
  [1200, 800],
  [800, 1200],
  [1000, 1000],
  [1600, 600],
  [700, 1050],
  [960, 720],
];

async function vips(...args: string[]) {
  await run("vips", args);
}

/** A coloured zone-plate picture, JPEG or PNG by extension. */
async function colourPicture(path: string, width: number, height: number, seed: number) {
  const zone = `${path}.zone.v`;
  await vips("zone", zone, String(width), String(height));
  const hue = (n: number) => String(40 + ((seed * n * 37) % 180));
  await vips("linear", zone, path, "60 50 40", `${hue(1)} ${hue(2)} ${hue(3)}`, "--uchar");
}

/** Wraps a JPEG's EXIF orientation into an APP1 segment after its start marker. */
function withExifOrientation(jpeg: Buffer, orientation: number): Buffer {
  // Big-endian TIFF header, one IFD entry: 0x0112 SHORT count 1 value.
  const tiff = Buffer.from([
    0x4d,
    0x4d,
    0x00,
    0x2a,
    0x00,
    0x00,
    0x00,
    0x08,
    0x00,
    0x01,
    0x01,
    0x12,
    0x00,
    0x03,
    0x00,
    0x00,
    0x00,
    0x01,
    0x00,
    orientation,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
  ]);
  const payload = Buffer.concat([Buffer.from("Exif\0\0", "binary"), tiff]);
  const header = Buffer.from([0xff, 0xe1, (payload.length + 2) >> 8, (payload.length + 2) & 0xff]);
  return Buffer.concat([jpeg.subarray(0, 2), header, payload, jpeg.subarray(2)]);
}

function crc32(bytes: Buffer): number {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

/** A PNG grown past `bytes` by a private ancillary chunk, so its pixels stay small. */
async function paddedPng(path: string, width: number, height: number, bytes: number) {
  await colourPicture(path, width, height, 7);
  const png = await readFile(path);
  const filler = Buffer.alloc(bytes);
  const type = Buffer.from("qnPd", "ascii");
  const length = Buffer.alloc(4);
  length.writeUInt32BE(filler.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([type, filler])));
  // Right after IHDR (8 signature bytes + 25 bytes of IHDR).
  const cut = 8 + 25;
  await writeFile(path, Buffer.concat([png.subarray(0, cut), length, type, filler, crc, png.subarray(cut)]));
}

export interface FixtureImage {
  id: string;
  name: string;
  width: number;
  height: number;
}

export interface LibraryFixture {
  images: FixtureImage[];
  /** 17 chunks, mapped to the persona P1. */
  richImage: FixtureImage;
  exifImage: FixtureImage;
  transparentImage: FixtureImage;
  largeImage: FixtureImage;
  personaId: string;
}

async function ok<T>(server: Devserver, command: string, args: object): Promise<T> {
  const envelope = await invokeCommand(server, command, args);
  if (envelope.status !== "ok") throw new Error(`${command}: ${envelope.error}`);
  return envelope.data as T;
}

export function sql(server: Devserver, statements: string): string {
  return execFileSync("sqlite3", [join(server.dataDir, "quillnook.db")], { input: statements })
    .toString()
    .trim();
}

/**
 * 60 pictures: mixed aspect, one with EXIF orientation 6, one transparent, one over 15 MiB that
 * needs no thumbnail; 200 distinct tags; every even image tagged "soft light"; the first image
 * with one chunk per category and mapped to the persona "P1".
 */
export async function buildLibraryFixture(server: Devserver, fileDir: string): Promise<LibraryFixture> {
  await mkdir(fileDir, { recursive: true });
  const files: string[] = [];
  const made: Promise<void>[] = [];
  for (let i = 0; i < 60; i++) {
    const [width, height] = SIZES[i % SIZES.length]!;
    let path: string;
    if (i === 1) {
      // Stored 800 x 600, shown turned a quarter: 600 x 800.
      path = join(fileDir, `turned-${i}.jpg`);
      made.push(
        (async () => {
          await colourPicture(path, 800, 600, i);
          await writeFile(path, withExifOrientation(await readFile(path), 6));
        })(),
      );
    } else if (i === 2) {
      path = join(fileDir, `clear-${i}.png`);
      made.push(vips("black", path, "900", "700", "--bands", "4"));
    } else if (i === 3) {
      path = join(fileDir, `huge-${i}.png`);
      made.push(paddedPng(path, 480, 360, 16 * 1024 * 1024));
    } else {
      path = join(fileDir, `picture-${String(i).padStart(2, "0")}.${i % 2 === 0 ? "jpg" : "png"}`);
      made.push(colourPicture(path, width, height, i));
    }
    files.push(path);
  }
  await Promise.all(made);

  const images: FixtureImage[] = [];
  const rows: string[] = [];
  for (const [n, path] of files.entries()) {
    const id = randomUUID();
    const extension = path.slice(path.lastIndexOf(".") + 1);
    const name = path.slice(path.lastIndexOf("/") + 1);
    const stored = `images/${id}/${id}.${extension}`;
    await mkdir(join(server.dataDir, "images", id), { recursive: true });
    await copyFile(path, join(server.dataDir, stored));
    // The size as shown: the EXIF-turned picture stands upright.
    const [width, height] = n === 1 ? [600, 800] : n === 2 ? [900, 700] : n === 3 ? [480, 360] : SIZES[n % SIZES.length]!;
    const thumbnail = Math.max(width, height) > 512 ? `'thumbnails/${id}/${id}.jpg'` : "NULL";
    const bytes = (await stat(path)).size;
    const stamp = new Date(Date.UTC(2025, 0, 1, 0, 0, n)).toISOString().replace("T", " ").slice(0, 19);
    rows.push(`('${id}', '${stored}', ${thumbnail}, ${width}, ${height}, ${bytes}, '${name}', '${stamp}', '${stamp}')`);
    images.push({ id, name, width, height });
  }
  sql(
    server,
    `INSERT INTO source_images (id, image_local_path, thumbnail_local_path, width, height, file_size_bytes, original_name, created_at, local_updated_at) VALUES ${rows.join(",\n")};`,
  );

  const persona = await ok<{ id: string }>(server, "create_persona", {
    name: "P1",
    description: null,
    targetCategories: null,
    icon: "camera",
  });
  await ok(server, "create_persona_source_image_mapping", { personaId: persona.id, sourceImageId: images[0]!.id });

  for (const [i, image] of images.entries()) {
    const chunks: { category: string; textEn: string; confidence: number }[] = [
      { category: "SUBJECT", textEn: [TAG_POOL[i * 3], TAG_POOL[i * 3 + 1], TAG_POOL[i * 3 + 2]].join(", "), confidence: 0.9 },
    ];
    if (i % 2 === 0 && i !== 0) chunks.push({ category: "LIGHTING_COLOR", textEn: "soft light, hazy glow", confidence: 0.9 });
    if (i === 0) {
      // The remaining 20 tags of the pool, spread over the other sixteen categories.
      for (const [n, category] of CATEGORIES.slice(1).entries()) {
        const tags = n < 4 ? [TAG_POOL[180 + n * 2], TAG_POOL[181 + n * 2]] : [TAG_POOL[188 + (n % 12)]];
        chunks.push({ category, textEn: tags.join(", "), confidence: 0.9 });
      }
    }
    await ok(server, "save_prompt_chunks", { sourceImageId: image.id, chunks });
    const subjectType = SUBJECT_TYPE_CYCLE[i % SUBJECT_TYPE_CYCLE.length];
    if (subjectType) await ok(server, "update_source_image_subject_type", { id: image.id, subjectType, source: "model" });
  }

  // The rows name thumbnails that are not there yet: the backfill makes them.
  await ok(server, "regenerate_missing_thumbnails", {});
  const missing = () =>
    images.filter(
      (image) => Math.max(image.width, image.height) > 512 && !existsSync(join(server.dataDir, "thumbnails", image.id, `${image.id}.jpg`)),
    ).length;
  const spent = stepGuardClock();
  while (missing() > 0) {
    if (spent()) throw new Error(`${missing()} thumbnails were never made`);
    await new Promise((next) => setTimeout(next, 250));
  }

  return {
    images,
    richImage: images[0]!,
    exifImage: images[1]!,
    transparentImage: images[2]!,
    largeImage: images[3]!,
    personaId: persona.id,
  };
}

/** `count` image rows (no files) written straight into the database, newest last. */
export function insertImageRows(server: Devserver, count: number): string[] {
  const ids = Array.from({ length: count }, () => randomUUID());
  const rows = ids
    .map((id, n) => {
      const stamp = new Date(Date.UTC(2025, 0, 1, 0, 0, n)).toISOString().replace("T", " ").slice(0, 19);
      return `('${id}', 'images/${id}/${id}.png', NULL, 640, 640, 1000, 'row-${n}.png', '${stamp}', '${stamp}')`;
    })
    .join(",\n");
  sql(
    server,
    `INSERT INTO source_images (id, image_local_path, thumbnail_local_path, width, height, file_size_bytes, original_name, created_at, local_updated_at) VALUES ${rows};`,
  );
  return ids;
}

/** The template the layout tests open in the Template Studio: a long title, in a folder. */
export const STUDIO_TEMPLATE = { title: "Harbor study at dawn with long exposure and soft morning fog over the docks", folder: "Seaside" };

/** Adds STUDIO_TEMPLATE, linked to the persona, with two tags and a variable slot. */
export async function addStudioTemplate(server: Devserver, personaId: string): Promise<void> {
  const ok = async (command: string, args: object) => {
    const envelope = await invokeCommand(server, command, args);
    if (envelope.status !== "ok") throw new Error(`${command}: ${envelope.error}`);
    return envelope.data as { id: string };
  };
  const folder = await ok("create_template_folder", { input: { name: STUDIO_TEMPLATE.folder, parentId: null } });
  await ok("create_prompt_template", {
    input: {
      title: STUDIO_TEMPLATE.title,
      description: "Morning light",
      tags: [
        { text: TAG_POOL[0], category: "SUBJECT", translation: null },
        { text: TAG_POOL[1], category: "STYLE_MEDIUM", translation: null },
        { text: "{mood}", category: null, translation: null },
      ],
      variables: ["mood"],
      folderId: folder.id,
      personaId,
    },
  });
}
