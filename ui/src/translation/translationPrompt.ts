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

/** The JSON value in a model's answer, fences and surrounding prose allowed; undefined when none. */
export function extractJsonObject(text: string): unknown {
  const cleaned = text
    .replace(/```json/g, "")
    .replace(/```/g, "")
    .trim();
  try {
    return JSON.parse(cleaned);
  } catch {
    const open = cleaned.indexOf("{");
    const close = cleaned.lastIndexOf("}");
    if (open < 0 || close <= open) return undefined;
    try {
      return JSON.parse(cleaned.slice(open, close + 1));
    } catch {
      return undefined;
    }
  }
}

/** Tag key → translation for the requested tags the answer translated in the right script. */
export function parseTranslationResponse(text: string, tags: readonly string[], code?: string | null): Map<string, string> {
  const result = new Map<string, string>();
  const parsed = extractJsonObject(text);
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return result;
  const requested = new Set(tags.map(tagKeyOf));
  for (const [property, value] of Object.entries(parsed as Record<string, unknown>)) {
    if (typeof value !== "string" || isBlank(value)) continue;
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
