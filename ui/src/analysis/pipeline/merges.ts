// Turning an answer into chunk rows, and merging new tags into an image's existing chunks. A tag
// the store would refuse (longer than a tag may be, or one more than its chunk can hold) is a
// model's answer gone wrong: it is left out, and each merge says how many it left out so that
// the user hears of it.
import type { NewPromptChunk, PromptChunk, PromptChunkTextUpdate } from "../../ipc";
import { ANALYSIS_CATEGORY_KEYS } from "../../library/categories";
import { MAX_CHUNK_TEXT_CHARS, codePointLength, parseChunkKeywords, tagFitsChunk } from "../parseChunkKeywords";
import { dropPlaceholderTags, splitPackedTag, type DecomposeTags, type PackedTag } from "./answers";

/** New tags kept from one deepen, at most. */
export const DEEPEN_KEEP_LIMIT = 12;

const TAG_SEPARATOR = ", ";

/** The text before the tags `appendTagsToText` adds. */
const appendBase = (text: string) => text.trim().replace(/[,\s]+$/, "");

export function appendTagsToText(text: string, tags: readonly string[]): string {
  const base = appendBase(text);
  const joined = tags.join(TAG_SEPARATOR);
  return base === "" ? joined : `${base}${TAG_SEPARATOR}${joined}`;
}

/**
 * Room in one chunk, as `appendTagsToText` fills it: `take` says whether a tag fits the bounds
 * of the store after what was taken so far, and takes it when it does.
 */
function chunkRoom(text: string) {
  let length = codePointLength(appendBase(text));
  return (tag: string): boolean => {
    const grown = length + (length === 0 ? 0 : TAG_SEPARATOR.length) + codePointLength(tag);
    if (!tagFitsChunk(tag) || grown > MAX_CHUNK_TEXT_CHARS) return false;
    length = grown;
    return true;
  };
}

export interface AnswerChunks {
  chunks: NewPromptChunk[];
  /** Tags left out because the store would refuse them. */
  leftOut: number;
}

/** One chunk per key with tags, in key order; translations never enter the text. */
export function answerToChunks(tags: Partial<DecomposeTags>): AnswerChunks {
  let leftOut = 0;
  const chunks = ANALYSIS_CATEGORY_KEYS.flatMap((key) => {
    const take = chunkRoom("");
    const english = dropPlaceholderTags(tags[key] ?? [])
      .map((entry) => splitPackedTag(entry).en)
      .filter((en) => {
        if (en === "") return false;
        if (take(en)) return true;
        leftOut += 1;
        return false;
      });
    return english.length ? [{ category: key.toUpperCase(), textEn: english.join(TAG_SEPARATOR), confidence: 1 }] : [];
  });
  return { chunks, leftOut };
}

export interface AppendMerge {
  updates: PromptChunkTextUpdate[];
  creates: NewPromptChunk[];
  added: string[];
  /** New tags left out because their chunk had no room for them. */
  leftOut: number;
}

const lowerTags = (text: string) => parseChunkKeywords(text).map((tag) => tag.toLowerCase());

export function mergeAppendChunks(existing: readonly PromptChunk[], incoming: readonly NewPromptChunk[]): AppendMerge {
  const known = new Set(existing.flatMap((chunk) => lowerTags(chunk.textEn)));
  const updated = new Map<string, string>();
  const begun = new Map<string, NewPromptChunk>();
  const added: string[] = [];
  let leftOut = 0;
  for (const chunk of incoming) {
    const category = chunk.category.toUpperCase();
    const target = existing.find((candidate) => candidate.category.toUpperCase() === category);
    const started = target ? undefined : begun.get(category);
    const take = chunkRoom(target ? (updated.get(target.id) ?? target.textEn) : (started?.textEn ?? ""));
    const taken = parseChunkKeywords(chunk.textEn).filter((tag) => {
      const key = tag.toLowerCase();
      if (known.has(key)) return false;
      if (!take(tag)) {
        leftOut += 1;
        return false;
      }
      known.add(key);
      return true;
    });
    if (taken.length === 0) continue;
    added.push(...taken);
    if (target) updated.set(target.id, appendTagsToText(updated.get(target.id) ?? target.textEn, taken));
    else if (started) started.textEn = appendTagsToText(started.textEn, taken);
    else begun.set(category, { category, textEn: taken.join(TAG_SEPARATOR), confidence: chunk.confidence });
  }
  return { updates: [...updated].map(([id, textEn]) => ({ id, textEn })), creates: [...begun.values()], added, leftOut };
}

export interface DeepenMerge {
  text: string;
  added: PackedTag[];
  /** New tags left out because the store would refuse them. */
  leftOut: number;
}

const cleanPart = (text: string) => text.replace(/,/g, " ").replace(/\s+/g, " ").trim();

export function mergeDeepenTags(text: string, packedTags: readonly string[]): DeepenMerge {
  const known = new Set(lowerTags(text));
  const take = chunkRoom(text);
  const added: PackedTag[] = [];
  let leftOut = 0;
  for (const entry of packedTags) {
    if (added.length >= DEEPEN_KEEP_LIMIT) break;
    const { en, ko } = splitPackedTag(entry);
    const candidate = parseChunkKeywords(cleanPart(en))[0] ?? "";
    if (candidate === "" || known.has(candidate.toLowerCase())) continue;
    if (!take(candidate)) {
      leftOut += 1;
      continue;
    }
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
    leftOut,
  };
}
