// The shapes the model must answer in. Kept apart from the answer cleaning so that the schema
// library loads with the analysis pipeline, not with the first screen (the queue and the
// translation area use the cleaning).
import { z } from "zod";
import { ANALYSIS_CATEGORY_KEYS, SUBJECT_TYPES } from "../../library/categories";
import type { AnalysisCategoryKey } from "./categoryPrompts";

const tagList = z.array(z.string());

export function scopedDecomposeSchema(scope: readonly AnalysisCategoryKey[]) {
  const tags = Object.fromEntries(scope.map((key) => [key, tagList])) as Record<AnalysisCategoryKey, typeof tagList>;
  return z.object({ subject_type: z.enum(SUBJECT_TYPES).nullable(), tags: z.object(tags) });
}

export const DECOMPOSE_OUTPUT_SCHEMA = scopedDecomposeSchema(ANALYSIS_CATEGORY_KEYS);

export const DEEPEN_OUTPUT_SCHEMA = z.object({ tags: tagList });
