// The two model requests of an analysis: decompose (every category in the image's scope) and
// deepen (one category asked again for finer tags). Each answer is validated and cleaned here;
// storing it is the queue's business.
import type { LanguageModel } from "ai";
import type { z } from "zod";
import { APP_SETTINGS, readAppSetting } from "../../shell";
import { unfinishedAnswerError, unreadableAnswerOf } from "../providers/answerBodies";
import { generateText, NoObjectGeneratedError, Output } from "../providers/callLibrary";
import { createAbortError } from "../providers/modelCallErrors";
import { AnswerTooLongError, MAX_ANSWER_CHARS } from "../providers/modelHandles";
import { callVisionModel, type VisionCallOptions } from "../providers/visionCall";
import { DECOMPOSE_OUTPUT_SCHEMA, DEEPEN_OUTPUT_SCHEMA, scopedDecomposeSchema } from "./answerSchemas";
import {
  dropPlaceholderTags,
  extractTokenUsage,
  normalizeDecomposeAnswer,
  packedTranslations,
  type DecomposeAnswer,
  type PackedTag,
  type TokenUsage,
} from "./answers";
import type { AnalysisCategoryKey } from "./categoryPrompts";
import {
  buildDecomposeMessages,
  buildDecomposePrompt,
  buildDeepenMessages,
  buildDeepenPrompt,
  isFullScope,
  normalizeTagDensity,
  type VisionUserMessage,
} from "./prompts";
import { imageCategoryScope, readTranslationOptions } from "./requestOptions";
import { loadVisionImage, type PreparedImage } from "./visionImage";

export interface DecomposeResult {
  subject: DecomposeAnswer;
  usage: TokenUsage;
  tagTranslations: PackedTag[] | null;
  language: string;
  modelId: string;
  durationMs: number;
  categories: AnalysisCategoryKey[];
}

export interface DeepenResult {
  packedTags: string[];
  usage: TokenUsage;
  tagTranslations: PackedTag[] | null;
  language: string;
  modelId: string;
  durationMs: number;
}

interface StructuredAnswer<T> {
  output: T;
  usage: TokenUsage;
  modelId: string;
  durationMs: number;
}

const modelIdOf = (model: LanguageModel) => (typeof model === "string" ? model : model.modelId);

function throwIfAborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw signal.reason ?? createAbortError();
}

async function preparedPicture(imagePath: string, sourceImageId: string, signal: AbortSignal | undefined): Promise<PreparedImage> {
  throwIfAborted(signal);
  const picture = await loadVisionImage(imagePath, sourceImageId);
  throwIfAborted(signal);
  return picture;
}

// The library turns a schema into the JSON schema sent with each call (a few ms the first time):
// each schema's output spec is made once and kept while the schema lives.
const outputSpecs = new WeakMap<z.ZodType, ReturnType<typeof Output.object>>();

function structuredOutput<T>(schema: z.ZodType<T>) {
  let spec = outputSpecs.get(schema);
  if (!spec) outputSpecs.set(schema, (spec = Output.object({ schema })));
  return spec;
}

/** One structured-output request per model the call path tries; the validated answer of the one that answers. */
function requestStructured<T>(
  provider: string,
  request: { system: string; messages: VisionUserMessage[]; schema: z.ZodType<T> },
  signal: AbortSignal | undefined,
): Promise<StructuredAnswer<T>> {
  return callVisionModel(
    provider,
    async (model, { thinking: _thinking, ...options }: VisionCallOptions) => {
      const started = performance.now();
      const result = await generateText({
        model,
        system: request.system,
        messages: request.messages,
        output: structuredOutput(request.schema),
        // No retries of the library's own (the scheduler retries) and an explicit output limit,
        // since the library's default can exceed what a model allows.
        ...options,
      }).catch((error: unknown) => {
        // Text that is no answer: its finish reason tells a refusal or a cut-off from a model's mistake.
        throw (
          (NoObjectGeneratedError.isInstance(error) && unfinishedAnswerError(error.finishReason, false)) ||
          unreadableAnswerOf(error) ||
          error
        );
      });
      // An answer that read whole though the limit stopped it is kept: nothing of it is missing.
      const unfinished = unfinishedAnswerError(result.finishReason, result.text !== "");
      if (unfinished) throw unfinished;
      if (result.text.length > MAX_ANSWER_CHARS) throw new AnswerTooLongError();
      return {
        output: result.output as T,
        usage: extractTokenUsage(result),
        modelId: modelIdOf(model),
        durationMs: Math.round(performance.now() - started),
      };
    },
    signal,
  );
}

export interface DecomposeRequest {
  imagePath: string;
  provider: string;
  sourceImageId: string;
  abortSignal?: AbortSignal;
}

export async function decomposeImage({ imagePath, provider, sourceImageId, abortSignal }: DecomposeRequest): Promise<DecomposeResult> {
  const picture = await preparedPicture(imagePath, sourceImageId, abortSignal);
  const [scope, translation, density] = await Promise.all([
    imageCategoryScope(sourceImageId),
    readTranslationOptions(provider),
    readAppSetting(APP_SETTINGS.decomposeTagDensity),
  ]);
  const system = buildDecomposePrompt({
    includeTranslations: translation.includeTagTranslations,
    appLanguage: translation.appLanguage,
    density: normalizeTagDensity(density),
    scope,
    placeholderRule: provider === "ollama" || provider === "custom",
  });
  const schema = isFullScope(scope) ? DECOMPOSE_OUTPUT_SCHEMA : scopedDecomposeSchema(scope);
  const answer = await requestStructured(
    provider,
    {
      system,
      messages: buildDecomposeMessages(picture.bytes, picture.mediaType),
      schema: schema as z.ZodType<z.infer<typeof DECOMPOSE_OUTPUT_SCHEMA>>,
    },
    abortSignal,
  );
  const subject = normalizeDecomposeAnswer(answer.output);
  return {
    subject,
    usage: answer.usage,
    tagTranslations: translation.includeTagTranslations ? packedTranslations(Object.values(subject.tags).flat()) : null,
    language: translation.appLanguage,
    modelId: answer.modelId,
    durationMs: answer.durationMs,
    categories: scope,
  };
}

export interface DeepenRequest extends DecomposeRequest {
  category: AnalysisCategoryKey;
  existingTags: readonly string[];
}

export async function deepenCategory(request: DeepenRequest): Promise<DeepenResult> {
  const picture = await preparedPicture(request.imagePath, request.sourceImageId, request.abortSignal);
  const translation = await readTranslationOptions(request.provider);
  const system = buildDeepenPrompt({
    category: request.category,
    existingTags: request.existingTags,
    includeTranslations: translation.includeTagTranslations,
    targetLanguage: translation.appLanguage,
  });
  const answer = await requestStructured(
    request.provider,
    { system, messages: buildDeepenMessages(request.category, picture.bytes, picture.mediaType), schema: DEEPEN_OUTPUT_SCHEMA },
    request.abortSignal,
  );
  const packedTags = dropPlaceholderTags(answer.output.tags);
  return {
    packedTags,
    usage: answer.usage,
    tagTranslations: translation.includeTagTranslations ? packedTranslations(packedTags) : null,
    language: translation.appLanguage,
    modelId: answer.modelId,
    durationMs: answer.durationMs,
  };
}
