// Names of the local server's models: how a saved name meets the installed ones, the built-in
// list of verified vision models, and the recommendation fitted to the machine.
import { OLLAMA_LIBRARY_URL } from "../../endpoints";

export type MatchKind = "exact" | "latest-alias" | "base" | "none";

export interface OllamaInstalledModel {
  name: string;
  sizeBytes: number;
  digest: string;
  modifiedAt: string;
  family?: string;
  families?: string[];
}

export interface ParsedModelName {
  base: string;
  tag?: string;
}

/** Splits at the last ":" after the last "/"; an empty tag counts as none. */
export function parseOllamaModelName(name: string): ParsedModelName {
  const trimmed = name.trim();
  const colon = trimmed.lastIndexOf(":");
  if (colon <= trimmed.lastIndexOf("/")) return { base: trimmed };
  const tag = trimmed.slice(colon + 1);
  return tag ? { base: trimmed.slice(0, colon), tag } : { base: trimmed.slice(0, colon) };
}

const effectiveTag = (parsed: ParsedModelName) => parsed.tag?.toLowerCase() ?? "latest";
const isLatestName = (name: string) => effectiveTag(parseOllamaModelName(name)) === "latest";
const withoutLatest = (name: string) => name.trim().replace(/:latest$/, "");

export interface VisionCatalogEntry {
  name: string;
  label: string;
  descriptionKey: string;
  description: string;
  diskGb: number;
  ramGb: number;
  vramGb?: number;
  minVersion?: string;
  latestVariant: boolean;
  featured: boolean;
  libraryUrl: string;
}

const entry = (
  name: string,
  label: string,
  descriptionKey: string,
  description: string,
  figures: { diskGb: number; ramGb: number; vramGb?: number; minVersion?: string },
  flags: { latestVariant?: boolean; featured?: boolean },
): VisionCatalogEntry => ({
  name,
  label,
  descriptionKey,
  description,
  ...figures,
  latestVariant: flags.latestVariant === true,
  featured: flags.featured === true,
  libraryUrl: `${OLLAMA_LIBRARY_URL}/${parseOllamaModelName(name).base}`,
});

export const VISION_MODEL_CATALOG: readonly VisionCatalogEntry[] = [
  entry(
    "moondream:latest",
    "Moondream",
    "moondream",
    "Fastest & lightest · Good for low-spec hardware",
    { diskGb: 2, ramGb: 8 },
    { latestVariant: true },
  ),
  entry(
    "qwen2.5vl:3b",
    "Qwen2.5-VL 3B",
    "qwen3b",
    "Fast and light tag extraction for laptops",
    { diskGb: 3.2, ramGb: 8, minVersion: "0.7.0" },
    { featured: true },
  ),
  entry(
    "minicpm-v:latest",
    "MiniCPM-V 2.6 (8B)",
    "minicpm",
    "Fast for its size with high vision accuracy",
    { diskGb: 5.5, ramGb: 12, vramGb: 8, minVersion: "0.3.10" },
    { latestVariant: true, featured: true },
  ),
  entry(
    "qwen2.5vl:7b",
    "Qwen2.5-VL 7B",
    "qwen7b",
    "Balanced quality & speed · Top-tier OCR and detail",
    { diskGb: 6, ramGb: 16, vramGb: 8, minVersion: "0.7.0" },
    { latestVariant: true, featured: true },
  ),
  entry(
    "llama3.2-vision:11b",
    "Llama 3.2 Vision 11B",
    "llama",
    "Highest reasoning & rich detail · Meta multimodal",
    { diskGb: 7.9, ramGb: 24, minVersion: "0.4.0" },
    { latestVariant: true },
  ),
];

export const VERIFIED_VISION_FAMILIES = ["Llama 3.2 Vision (mllama)", "Qwen2.5-VL", "MiniCPM-V", "Moondream"] as const;

export const DISK_HEADROOM_GB = 1.5;

export interface MatchOptions {
  latestVariantTag?: string;
  preferredTags?: string[];
}

export function matchInstalledModel(
  saved: string,
  installed: readonly OllamaInstalledModel[],
  options: MatchOptions = {},
): { name: string; match: MatchKind } {
  const parsed = parseOllamaModelName(saved);
  if (!parsed.base) return { name: saved, match: "none" };
  const base = parsed.base.toLowerCase();
  const candidates = installed.filter((model) => parseOllamaModelName(model.name).base.toLowerCase() === base);
  const byTag = (tag: string) => candidates.find((model) => effectiveTag(parseOllamaModelName(model.name)) === tag.toLowerCase());
  const savedTag = effectiveTag(parsed);

  const exact = byTag(savedTag);
  if (exact) return { name: exact.name, match: "exact" };
  const variant = options.latestVariantTag?.toLowerCase();
  if (variant) {
    const alias = savedTag === "latest" ? byTag(variant) : savedTag === variant ? byTag("latest") : undefined;
    if (alias) return { name: alias.name, match: "latest-alias" };
  }
  if (savedTag === "latest" && candidates.length > 0) {
    for (const tag of options.preferredTags ?? []) {
      const preferred = byTag(tag);
      if (preferred) return { name: preferred.name, match: "base" };
    }
    const size = (model: OllamaInstalledModel) => (model.sizeBytes > 0 ? model.sizeBytes : Number.POSITIVE_INFINITY);
    const smallest = [...candidates].sort((a, b) => size(a) - size(b) || a.name.localeCompare(b.name))[0];
    return { name: smallest.name, match: "base" };
  }
  return { name: saved, match: "none" };
}

export function catalogMatchOptions(saved: string): Required<MatchOptions> | { latestVariantTag?: string; preferredTags: string[] } {
  const base = parseOllamaModelName(saved).base.toLowerCase();
  const rows = VISION_MODEL_CATALOG.filter((row) => parseOllamaModelName(row.name).base.toLowerCase() === base);
  const variantTag = parseOllamaModelName(rows.find((row) => row.latestVariant)?.name ?? "").tag;
  const preferredTags = rows
    .map((row) => parseOllamaModelName(row.name).tag)
    .filter((tag): tag is string => tag !== undefined)
    .reverse();
  return variantTag && variantTag.toLowerCase() !== "latest" ? { latestVariantTag: variantTag, preferredTags } : { preferredTags };
}

export function findCatalogEntry(name: string): VisionCatalogEntry | undefined {
  const trimmed = name.trim();
  if (!trimmed) return undefined;
  const exact = VISION_MODEL_CATALOG.find((row) => withoutLatest(row.name) === withoutLatest(trimmed));
  if (exact || !isLatestName(trimmed)) return exact;
  const base = parseOllamaModelName(trimmed).base.toLowerCase();
  const rows = VISION_MODEL_CATALOG.filter((row) => parseOllamaModelName(row.name).base.toLowerCase() === base);
  return rows.find((row) => row.latestVariant) ?? (rows.length === 1 ? rows[0] : undefined);
}

export function catalogEntryMatches(row: VisionCatalogEntry, name: string): boolean {
  if (withoutLatest(row.name) === withoutLatest(name)) return true;
  const sameBase = parseOllamaModelName(row.name).base.toLowerCase() === parseOllamaModelName(name).base.toLowerCase();
  return row.latestVariant && sameBase && isLatestName(name);
}

export interface SystemSpecs {
  totalRamGb?: number | null;
  availableDiskGb?: number | null;
  gpuVramGb?: number | null;
}

export const fitsOnDisk = (needGb: number, freeGb: number) => freeGb >= needGb + DISK_HEADROOM_GB;

export function recommendVisionModel(specs: SystemSpecs): string {
  const ram = specs.totalRamGb ?? 0;
  const disk = specs.availableDiskGb ?? 0;
  const vram = specs.gpuVramGb ?? 0;
  for (let i = VISION_MODEL_CATALOG.length - 1; i >= 0; i -= 1) {
    const row = VISION_MODEL_CATALOG[i];
    const memoryFits = ram >= row.ramGb || (row.vramGb !== undefined && vram >= row.vramGb);
    if (memoryFits && fitsOnDisk(row.diskGb, disk)) return row.name;
  }
  return VISION_MODEL_CATALOG[0].name;
}

export function isVisionModelName(name: string): boolean {
  const lower = name.trim().toLowerCase();
  return lower.includes("vision") || lower.includes("vl") || /^(?:moondream|llava|minicpm)/.test(lower);
}

interface ParsedVersion {
  numbers: [number, number, number];
  pre?: string;
}

function parseVersion(text: string | null | undefined): ParsedVersion | null {
  const match = /^v?(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?(?:\+.*)?$/.exec((text ?? "").trim());
  return match ? { numbers: [Number(match[1]), Number(match[2]), Number(match[3])], pre: match[4] } : null;
}

export type VersionCheck = { status: "ok" } | { status: "outdated"; installed: string; required: string } | { status: "unknown" };

/**
 * Whether the installed server is known to be older than required. A version the app cannot place
 * is "unknown" and let through: one that does not parse, "0.0.0" (what a server built from source
 * reports) and any pre-release (a candidate may already hold what its release will).
 */
export function checkMinOllamaVersion(installed: string | null | undefined, required: string | null | undefined): VersionCheck {
  const need = parseVersion(required);
  if (!need) return { status: "ok" };
  const have = parseVersion(installed);
  if (!have || have.pre !== undefined || have.numbers.every((part) => part === 0)) return { status: "unknown" };
  let order = 0;
  for (let i = 0; i < 3 && order === 0; i += 1) order = have.numbers[i] - need.numbers[i];
  // A release is newer than any pre-release of the same numbers.
  if (order >= 0) return { status: "ok" };
  return { status: "outdated", installed: installed!.trim().replace(/^v/, ""), required: required!.trim().replace(/^v/, "") };
}
