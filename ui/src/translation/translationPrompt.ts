// The prompt of one batch translation and the reading of the model's answer.
import { translationInstruction, translationScriptMatches } from "../analysis/pipeline/cloudTranslations";
import { tagKeyOf } from "./tagTranslations";

// Unicode white space, which String.prototype.trim misses in part (U+0085).
const BLANK = /^[\s\u0085]*$/u;
const isBlank = (text: string) => BLANK.test(text);

/** Whether a translation uses no script foreign to its language (false for blank text). */
export const isInTargetScript = (text: string, code: string): boolean => !isBlank(text) && translationScriptMatches(text, code);

export const buildScriptInstruction = (code: string, languageName: string): string => translationInstruction(code, languageName);

export function buildTranslationPrompt(tags: readonly string[], languageName: string, code?: string | null): string {
  return [
    `Translate each of the following English image prompt tags strictly into natural ${languageName}.`,
    ...(code ? [buildScriptInstruction(code, languageName)] : []),
    `Respond with ONLY a JSON object mapping each exact English phrase (unchanged, as the key) to its ${languageName} translation.`,
    "Do not include markdown code fences or any other text.",
    "",
    ...tags.map((tag, index) => `${index + 1}. ${tag}`),
  ].join("\n");
}

const THINK_OPEN = "<think>";
const THINK_CLOSE = "</think>";
// Prose before the answer may hold braces of its own; this many later openings are tried.
const MAX_OBJECT_STARTS = 64;

/**
 * The answer without the model's reasoning: the text after the last "</think>" (some servers drop
 * the opening tag), or nothing when a reasoning block was opened and never closed.
 */
export function stripReasoning(text: string): string {
  const close = text.lastIndexOf(THINK_CLOSE);
  if (close >= 0) return text.slice(close + THINK_CLOSE.length);
  return text.includes(THINK_OPEN) ? "" : text;
}

const parseOrUndefined = (text: string): unknown => {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
};

/** The JSON value in a model's answer, fences, reasoning and surrounding prose allowed; undefined when none. */
export function extractJsonObject(text: string): unknown {
  const cleaned = stripReasoning(text)
    .replace(/```json/g, "")
    .replace(/```/g, "")
    .trim();
  const whole = parseOrUndefined(cleaned);
  if (whole !== undefined) return whole;
  const close = cleaned.lastIndexOf("}");
  // From the first "{" to the last "}"; when prose before the answer has braces of its own, from
  // each later "{" in turn.
  let open = cleaned.indexOf("{");
  for (let tries = 0; open >= 0 && open < close && tries < MAX_OBJECT_STARTS; tries += 1) {
    const value = parseOrUndefined(cleaned.slice(open, close + 1));
    if (value !== undefined) return value;
    open = cleaned.indexOf("{", open + 1);
  }
  return undefined;
}

// A UTF-16 surrogate without its partner: no text the store can keep.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

/** Tag key → translation for the requested tags the answer translated in the right script. */
export function parseTranslationResponse(text: string, tags: readonly string[], code?: string | null): Map<string, string> {
  const result = new Map<string, string>();
  const parsed = extractJsonObject(text);
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return result;
  const requested = new Set(tags.map(tagKeyOf));
  for (const [property, value] of Object.entries(parsed as Record<string, unknown>)) {
    if (typeof value !== "string" || isBlank(value) || LONE_SURROGATE.test(value)) continue;
    const key = tagKeyOf(property);
    if (!requested.has(key)) continue;
    if (code && !isInTargetScript(value, code)) continue;
    result.set(key, value.trim());
  }
  return result;
}

/** Percent done with one decimal, rounded down. */
export function translationProgressPercent(done: number, pending: number): number {
  if (done + pending <= 0) return done > 0 ? 100 : 0;
  return Math.floor((done / (done + pending)) * 1000) / 10;
}
