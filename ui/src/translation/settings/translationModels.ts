// The recommended translation models, how a model name meets one, which models are vision models,
// and the footer arithmetic of the status list.
import {
  catalogEntryMatches,
  DISK_HEADROOM_GB,
  parseOllamaModelName,
  type VisionCatalogEntry,
} from "../../analysis/localServer/modelNames";
import { OLLAMA_LIBRARY_URL } from "../../endpoints";

export interface TranslationModelCard {
  name: string;
  label: string;
  sizeGb: number;
  descriptionKey: "qwen" | "gemma" | "llama";
  latestVariant: boolean;
  libraryUrl: string;
}

const card = (
  name: string,
  label: string,
  sizeGb: number,
  descriptionKey: TranslationModelCard["descriptionKey"],
  latestVariant = false,
) => ({
  name,
  label,
  sizeGb,
  descriptionKey,
  latestVariant,
  libraryUrl: `${OLLAMA_LIBRARY_URL}/${parseOllamaModelName(name).base}`,
});

export const TRANSLATION_MODEL_CARDS: readonly TranslationModelCard[] = [
  card("qwen2.5:3b", "Qwen2.5 3B", 1.9, "qwen"),
  card("gemma2:2b", "Gemma 2 2B", 1.6, "gemma"),
  card("llama3.2:3b", "Llama 3.2 3B", 2.0, "llama", true),
];

/** Whether a model name is the card's model (":latest" aside, or any latest tag for a latest-variant card). */
export function cardMatches(model: TranslationModelCard, name: string): boolean {
  // The vision catalogue's rule reads only the name and the latest-variant mark.
  return catalogEntryMatches(model as Pick<VisionCatalogEntry, "name" | "latestVariant"> as VisionCatalogEntry, name.trim());
}

/** Free disk space a card's download needs: its size and the headroom. */
export const diskNeededGb = (model: TranslationModelCard) => Math.round((model.sizeGb + DISK_HEADROOM_GB) * 10) / 10;

/** A model that reads images: a poor choice for translating text. */
export function looksLikeVisionModel(model: { name: string; family?: string; families?: readonly string[] }): boolean {
  const families = [model.family, ...(model.families ?? [])].filter((family): family is string => !!family).map((f) => f.toLowerCase());
  if (families.some((family) => family === "clip" || family === "mllama" || family.endsWith("vl"))) return true;
  const name = model.name.trim().toLowerCase();
  return (
    name.includes("vision") ||
    /vl\b/.test(name) ||
    name.includes("vl:") ||
    ["minicpm-v", "moondream", "llava", "mllama"].some((marker) => name.includes(marker))
  );
}

export const STATUS_PAGE_SIZE = 50;

/**
 * The page to show and its range: a page past the end (the list shrank while it was shown) is
 * taken back to the last one.
 */
export function statusPageRange(total: number, page: number): { page: number; pages: number; from: number; to: number } {
  const pages = Math.max(1, Math.ceil(total / STATUS_PAGE_SIZE));
  const shown = Math.min(Math.max(0, page), pages - 1);
  return { page: shown, pages, from: shown * STATUS_PAGE_SIZE + 1, to: Math.min(total, (shown + 1) * STATUS_PAGE_SIZE) };
}
