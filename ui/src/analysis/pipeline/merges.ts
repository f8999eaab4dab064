// Turning an answer into chunk rows, and merging new tags into an image's existing chunks.
import type { NewPromptChunk, PromptChunk, PromptChunkTextUpdate } from "../../ipc";
import { ANALYSIS_CATEGORY_KEYS } from "../../library/categories";
import { parseChunkKeywords, tagFitsChunk } from "../parseChunkKeywords";
import { dropPlaceholderTags, splitPackedTag, type DecomposeTags, type PackedTag } from "./answers";

/** New tags kept from one deepen, at most. */
export const DEEPEN_KEEP_LIMIT = 12;

/** One chunk per key with tags, in key order; translations never enter the text. */
export function answerToChunks(tags: Partial<DecomposeTags>): NewPromptChunk[] {
  return ANALYSIS_CATEGORY_KEYS.flatMap((key) => {
    const english = dropPlaceholderTags(tags[key] ?? [])
      .map((entry) => splitPackedTag(entry).en)
      // A tag longer than the store takes is a model's answer gone wrong: it is left out.
      .filter((en) => en !== "" && tagFitsChunk(en));
    return english.length ? [{ category: key.toUpperCase(), textEn: english.join(", "), confidence: 1 }] : [];
  });
}

export function appendTagsToText(text: string, tags: readonly string[]): string {
  const base = text.trim().replace(/[,\s]+$/, "");
  const joined = tags.join(", ");
  return base === "" ? joined : `${base}, ${joined}`;
}

export interface AppendMerge {
  updates: PromptChunkTextUpdate[];
  creates: NewPromptChunk[];
  added: string[];
}

const lowerTags = (text: string) => parseChunkKeywords(text).map((tag) => tag.toLowerCase());

export function mergeAppendChunks(existing: readonly PromptChunk[], incoming: readonly NewPromptChunk[]): AppendMerge {
  const known = new Set(existing.flatMap((chunk) => lowerTags(chunk.textEn)));
  const updated = new Map<string, string>();
  const begun = new Map<string, NewPromptChunk>();
  const added: string[] = [];
  for (const chunk of incoming) {
    const category = chunk.category.toUpperCase();
    const taken = parseChunkKeywords(chunk.textEn).filter((tag) => {
      const key = tag.toLowerCase();
      if (known.has(key)) return false;
      known.add(key);
      return true;
    });
    if (taken.length === 0) continue;
    added.push(...taken);
    const target = existing.find((candidate) => candidate.category.toUpperCase() === category);
    if (target) {
      updated.set(target.id, appendTagsToText(updated.get(target.id) ?? target.textEn, taken));
    } else {
      const started = begun.get(category);
      if (started) started.textEn = appendTagsToText(started.textEn, taken);
      else begun.set(category, { category, textEn: taken.join(", "), confidence: chunk.confidence });
    }
  }
  return { updates: [...updated].map(([id, textEn]) => ({ id, textEn })), creates: [...begun.values()], added };
}

export interface DeepenMerge {
  text: string;
  added: PackedTag[];
}

const cleanPart = (text: string) => text.replace(/,/g, " ").replace(/\s+/g, " ").trim();

export function mergeDeepenTags(text: string, packedTags: readonly string[]): DeepenMerge {
  const known = new Set(lowerTags(text));
  const added: PackedTag[] = [];
  for (const entry of packedTags) {
    if (added.length >= DEEPEN_KEEP_LIMIT) break;
    const { en, ko } = splitPackedTag(entry);
    const candidate = parseChunkKeywords(cleanPart(en))[0] ?? "";
    if (candidate === "" || !tagFitsChunk(candidate) || known.has(candidate.toLowerCase())) continue;
    known.add(candidate.toLowerCase());
    added.push({ en: candidate, ko: cleanPart(ko) });
  }
  return {
    text: added.length
      ? appendTagsToText(
          text,
          added.map((tag) => tag.en),
        )
      : text,
    added,
  };
}
