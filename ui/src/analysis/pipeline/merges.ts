// Turning an answer into chunk rows, and merging new tags into an image's existing chunks. A tag
// the store would refuse (longer than a tag may be, or one more than its chunk can hold) is a
// model's answer gone wrong: it is left out, and each merge says how many it left out and why so
// that the user hears of it. A tag already in the chunk (by key) is a repeat, kept once.
import type { NewPromptChunk, PromptChunk, PromptChunkTextUpdate } from "../../ipc";
import { ANALYSIS_CATEGORY_KEYS } from "../../library/categories";
import { MAX_CHUNK_TEXT_CHARS, codePointLength, parseChunkKeywords, tagFitsChunk, tagKeyOf } from "../parseChunkKeywords";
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

/** New tags a merge left out, by the bound that refused them. */
export interface LeftOut {
  /** Longer than a tag may be. */
  tooLong: number;
  /** No room left in their chunk. */
  chunkFull: number;
}

export const NOTHING_LEFT_OUT: LeftOut = { tooLong: 0, chunkFull: 0 };

export const addLeftOut = (a: LeftOut, b: LeftOut): LeftOut => ({ tooLong: a.tooLong + b.tooLong, chunkFull: a.chunkFull + b.chunkFull });

/**
 * Room in one chunk, as `appendTagsToText` fills it: `take` says whether a tag fits the bounds
 * of the store after what was taken so far, and takes it when it does; a tag it refuses is
 * counted in `leftOut` by the bound that refused it.
 */
function chunkRoom(text: string) {
  let length = codePointLength(appendBase(text));
  const leftOut = { ...NOTHING_LEFT_OUT };
  const take = (tag: string): boolean => {
    const grown = length + (length === 0 ? 0 : TAG_SEPARATOR.length) + codePointLength(tag);
    if (!tagFitsChunk(tag)) leftOut.tooLong += 1;
    else if (grown > MAX_CHUNK_TEXT_CHARS) leftOut.chunkFull += 1;
    else {
      length = grown;
      return true;
    }
    return false;
  };
  return { take, leftOut };
}

export interface AnswerChunks {
  chunks: NewPromptChunk[];
  /** Tags left out because the store would refuse them. */
  leftOut: LeftOut;
}

/** One chunk per key with tags, in key order, each tag once; translations never enter the text. */
export function answerToChunks(tags: Partial<DecomposeTags>): AnswerChunks {
  let leftOut = NOTHING_LEFT_OUT;
  const chunks = ANALYSIS_CATEGORY_KEYS.flatMap((key) => {
    const room = chunkRoom("");
    const known = new Set<string>();
    const english = dropPlaceholderTags(tags[key] ?? [])
      .map((entry) => splitPackedTag(entry).en)
      .filter((en) => {
        const keys = parseChunkKeywords(en).map(tagKeyOf);
        if (keys.every((tagKey) => known.has(tagKey)) || !room.take(en)) return false;
        for (const tagKey of keys) known.add(tagKey);
        return true;
      });
    leftOut = addLeftOut(leftOut, room.leftOut);
    return english.length ? [{ category: key.toUpperCase(), textEn: english.join(TAG_SEPARATOR), confidence: 1 }] : [];
  });
  return { chunks, leftOut };
}

export interface AppendMerge {
  updates: PromptChunkTextUpdate[];
  creates: NewPromptChunk[];
  added: string[];
  /** New tags left out because the store would refuse them. */
  leftOut: LeftOut;
}

const lowerTags = (text: string) => parseChunkKeywords(text).map((tag) => tag.toLowerCase());

export function mergeAppendChunks(existing: readonly PromptChunk[], incoming: readonly NewPromptChunk[]): AppendMerge {
  const known = new Set(existing.flatMap((chunk) => lowerTags(chunk.textEn)));
  const updated = new Map<string, string>();
  const begun = new Map<string, NewPromptChunk>();
  const added: string[] = [];
  let leftOut = NOTHING_LEFT_OUT;
  for (const chunk of incoming) {
    const category = chunk.category.toUpperCase();
    const target = existing.find((candidate) => candidate.category.toUpperCase() === category);
    const started = target ? undefined : begun.get(category);
    const room = chunkRoom(target ? (updated.get(target.id) ?? target.textEn) : (started?.textEn ?? ""));
    const taken = parseChunkKeywords(chunk.textEn).filter((tag) => {
      const key = tag.toLowerCase();
      if (known.has(key) || !room.take(tag)) return false;
      known.add(key);
      return true;
    });
    leftOut = addLeftOut(leftOut, room.leftOut);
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
  leftOut: LeftOut;
}

const cleanPart = (text: string) => text.replace(/,/g, " ").replace(/\s+/g, " ").trim();

export function mergeDeepenTags(text: string, packedTags: readonly string[]): DeepenMerge {
  const known = new Set(lowerTags(text));
  const room = chunkRoom(text);
  const added: PackedTag[] = [];
  for (const entry of packedTags) {
    if (added.length >= DEEPEN_KEEP_LIMIT) break;
    const { en, ko } = splitPackedTag(entry);
    const candidate = parseChunkKeywords(cleanPart(en))[0] ?? "";
    if (candidate === "" || known.has(candidate.toLowerCase()) || !room.take(candidate)) continue;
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
    leftOut: room.leftOut,
  };
}
