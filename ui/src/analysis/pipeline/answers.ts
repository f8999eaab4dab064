// The cleaning of what the model answers: placeholder words, packed translations, missing keys
// and the token counts of a call. The shapes it must answer in are in answerSchemas.ts.
import { ANALYSIS_CATEGORY_KEYS, SUBJECT_TYPES } from "../../library/categories";
import type { AnalysisCategoryKey } from "./categoryPrompts";

export type DecomposeTags = Record<AnalysisCategoryKey, string[]>;

export interface DecomposeAnswer {
  subject_type: (typeof SUBJECT_TYPES)[number] | null;
  tags: DecomposeTags;
}

export const PLACEHOLDER_TAGS: ReadonlySet<string> = new Set([
  "none",
  "n/a",
  "na",
  "null",
  "nil",
  "no text",
  "no elements",
  "nothing",
  "not applicable",
  "none.",
  "none / 없음",
  "없음",
]);

export interface PackedTag {
  en: string;
  /** The translation, in whatever language was asked for. */
  ko: string;
}

export function splitPackedTag(entry: string): PackedTag {
  const text = entry.trim();
  const bar = text.indexOf("|");
  if (bar < 0) return { en: text, ko: "" };
  return { en: text.slice(0, bar).trim(), ko: text.slice(bar + 1).trim() };
}

export function isPlaceholderTag(entry: string): boolean {
  return PLACEHOLDER_TAGS.has(entry.trim().toLowerCase()) || PLACEHOLDER_TAGS.has(splitPackedTag(entry).en.toLowerCase());
}

export function dropPlaceholderTags(entries: readonly string[]): string[] {
  return entries.filter((entry) => !isPlaceholderTag(entry));
}

/** All seventeen keys in key order; those the scope left out are empty. */
export function fillMissingCategories(tags: Partial<Record<string, string[]>>): DecomposeTags {
  return Object.fromEntries(ANALYSIS_CATEGORY_KEYS.map((key) => [key, tags[key] ?? []])) as DecomposeTags;
}

export function normalizeDecomposeAnswer(answer: {
  subject_type: DecomposeAnswer["subject_type"];
  tags: Partial<Record<string, string[]>>;
}): DecomposeAnswer {
  const filled = fillMissingCategories(answer.tags);
  const tags = Object.fromEntries(ANALYSIS_CATEGORY_KEYS.map((key) => [key, dropPlaceholderTags(filled[key])])) as DecomposeTags;
  return { subject_type: answer.subject_type ?? null, tags };
}

/** The translated entries of an answer, for entries whose translation is not empty. */
export function packedTranslations(entries: readonly string[]): PackedTag[] {
  return entries.map(splitPackedTag).filter((tag) => tag.ko !== "");
}

export interface TokenUsage {
  inputTokens: number;
  outputTokens: number;
  totalTokens: number;
}

const count = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) ? value : undefined);

/** Token counts of one call: the SDK's usage, else the Gemini metadata, else zeros. */
export function extractTokenUsage(result: { usage?: unknown; providerMetadata?: unknown }): TokenUsage {
  const usage = (result.usage ?? {}) as Record<string, unknown>;
  const input = count(usage.inputTokens);
  const output = count(usage.outputTokens);
  if (input !== undefined || output !== undefined) {
    return { inputTokens: input ?? 0, outputTokens: output ?? 0, totalTokens: count(usage.totalTokens) ?? (input ?? 0) + (output ?? 0) };
  }
  const metadata = (result.providerMetadata as { google?: { usageMetadata?: Record<string, unknown> } } | undefined)?.google?.usageMetadata;
  const prompt = count(metadata?.promptTokenCount);
  const candidates = count(metadata?.candidatesTokenCount);
  if (prompt !== undefined || candidates !== undefined) {
    return {
      inputTokens: prompt ?? 0,
      outputTokens: candidates ?? 0,
      totalTokens: count(metadata?.totalTokenCount) ?? (prompt ?? 0) + (candidates ?? 0),
    };
  }
  return { inputTokens: 0, outputTokens: 0, totalTokens: 0 };
}
