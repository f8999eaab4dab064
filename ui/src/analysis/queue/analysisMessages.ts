// The sentences an analysis says: why it could not start, why it failed, and what it added or
// left out. Each is read from the texts of the language current when it is said.
import { interpolate, type UiTexts } from "../../i18n";
import { classifyConnectionError, connectionErrorText } from "../../shell";
import { isUnsupportedModelError, visionErrorMessage } from "../pipeline/analysisErrors";
import type { LeftOut } from "../pipeline/merges";
import { visionSetupMessage } from "../providers/queries";
import { checkVisionProviderReady } from "../providers/visionSetup";

/** The provider's setup problem as an error toast, or null when it is ready. */
export async function setupProblem(provider: string, texts: () => UiTexts): Promise<string | null> {
  const problem = await checkVisionProviderReady(provider);
  return visionSetupMessage(texts(), problem)?.message ?? null;
}

/**
 * A failed analysis as the user reads it: its sentence for the task, the connection problem behind
 * it, whether the model cannot see pictures at all, and the reason a batch counts it under (null
 * for such a model: its dialog says so). A connection problem is the same for every image.
 */
export function failureOf(error: unknown, texts: UiTexts) {
  const connection = classifyConnectionError(error);
  const message = visionErrorMessage(error, texts);
  const unsupported = isUnsupportedModelError(error);
  const reason = connection ? connectionErrorText(texts, connection) : unsupported ? null : message;
  return { message, connection, unsupported, reason };
}

/** A picture that was not analysed, named, for `reason`. */
export function imageFailedMessage(texts: UiTexts, name: string, reason: string): string {
  return interpolate(texts.visionErrors.imageFailed, { name, reason });
}

/** What a re-analysis that adds to the chunks says of the tags it added. */
export function appendMessage(texts: UiTexts, added: number): string {
  if (added === 0) return texts.redecompose.appendNothingNew;
  return interpolate(added === 1 ? texts.redecompose.appendedOne : texts.redecompose.appendedOther, { count: added });
}

/** What a deepen of the category (its shown name) says of the tags it added. */
export function deepenMessage(texts: UiTexts, added: number, category: string): string {
  if (added === 0) return interpolate(texts.deepen.nothingNew, { category });
  return interpolate(added === 1 ? texts.deepen.addedOne : texts.deepen.addedOther, { count: added, category });
}

/** The notes, naming the image, of how many of an analysis's tags were left out, and by which bound. */
export function leftOutMessages(texts: UiTexts, { tooLong, chunkFull }: LeftOut, name: string): string[] {
  const toasts = texts.imageToasts;
  const notes: string[] = [];
  if (tooLong > 0) notes.push(interpolate(tooLong === 1 ? toasts.tagsLeftOutOne : toasts.tagsLeftOutOther, { count: tooLong, name }));
  if (chunkFull > 0) {
    notes.push(interpolate(chunkFull === 1 ? toasts.tagsChunkFullOne : toasts.tagsChunkFullOther, { count: chunkFull, name }));
  }
  return notes;
}
