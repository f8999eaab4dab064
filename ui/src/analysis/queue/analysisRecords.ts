// What an analysis reads of its image and writes back for it: the usage, the chunks (a new
// analysis replaces them, a re-analysis adds to them), the subject type, and the image's name and
// damage mark.
import { commands, unwrapCommandResult, type NewPromptChunk, type NewTokenUsageLog } from "../../ipc";
import type { AnalysisUsage } from "../../library/analysisQueue";
import { isDamagedPicture } from "../../library/damagedPicture";
import { notifyLocalChange } from "../../shell";
import { parseChunkKeywords } from "../parseChunkKeywords";
import type { DecomposeResult, DeepenResult } from "../pipeline/analyses";
import { NOTHING_LEFT_OUT, mergeAppendChunks, type LeftOut } from "../pipeline/merges";

export function usageLog(
  provider: string,
  feature: "decompose" | "deepen",
  sourceImageId: string,
  result: DecomposeResult | DeepenResult,
): NewTokenUsageLog {
  return {
    provider,
    modelName: result.modelId,
    feature,
    sourceImageId,
    promptTokens: result.usage.inputTokens,
    completionTokens: result.usage.outputTokens,
    totalTokens: result.usage.totalTokens,
    durationMs: result.durationMs,
  };
}

/** The usage the screens show beside the image until its next analysis. */
export function lastUsageOf(provider: string, result: DecomposeResult): AnalysisUsage {
  return {
    promptTokens: result.usage.inputTokens,
    completionTokens: result.usage.outputTokens,
    totalTokens: result.usage.totalTokens,
    durationMs: result.durationMs,
    provider,
    modelName: result.modelId,
    createdAt: new Date().toISOString(),
  };
}

/** The stored tags, and how many new ones the store would have refused. */
export type Stored = { tags: string[]; leftOut: LeftOut };

export async function replaceChunks(id: string, chunks: NewPromptChunk[]): Promise<Stored> {
  // An empty answer still clears the image's earlier chunks.
  unwrapCommandResult(await commands.savePromptChunks(id, chunks));
  notifyLocalChange();
  return { tags: chunks.flatMap((chunk) => parseChunkKeywords(chunk.textEn)), leftOut: NOTHING_LEFT_OUT };
}

export async function appendChunks(id: string, chunks: NewPromptChunk[]): Promise<Stored> {
  const existing = unwrapCommandResult(await commands.listPromptChunks(id));
  const merge = mergeAppendChunks(existing, chunks);
  if (merge.added.length) {
    unwrapCommandResult(await commands.appendPromptChunks(id, merge.updates, merge.creates));
    notifyLocalChange();
  }
  return { tags: merge.added, leftOut: merge.leftOut };
}

/** The image's chunk of the category (upper case), if it has one. */
export async function findChunk(id: string, category: string) {
  const chunks = unwrapCommandResult(await commands.listPromptChunks(id));
  return chunks.find((chunk) => chunk.category.toUpperCase() === category);
}

/** Stores the model's subject type; a re-analysis that adds keeps a type the image already has. */
export async function saveSubjectType(
  id: string,
  subjectType: DecomposeResult["subject"]["subject_type"],
  mode: "replace" | "append",
): Promise<void> {
  if (subjectType && (mode !== "append" || !unwrapCommandResult(await commands.getSourceImage(id))?.subjectType)) {
    unwrapCommandResult(await commands.updateSourceImageSubjectType(id, subjectType, "model"));
  }
}

/** The name the user gave the image's file, or the stored file's name when it cannot be read. */
export async function imageName(id: string, imagePath: string): Promise<string> {
  const stored = imagePath.split("/").pop() ?? imagePath;
  try {
    return unwrapCommandResult(await commands.getSourceImage(id))?.originalName ?? stored;
  } catch {
    return stored;
  }
}

/** The image's name when its picture is marked damaged, else null. */
export async function damagedPictureName(id: string): Promise<string | null> {
  const image = unwrapCommandResult(await commands.getSourceImage(id));
  if (!image || !isDamagedPicture(image)) return null;
  return image.originalName ?? image.imageLocalPath.split("/").pop() ?? id;
}
