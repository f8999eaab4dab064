// One batch translation through a model handle: the prompt out, the parsed answer back, with a
// time limit so one hung call cannot stall the engine.
import { buildTranslationPrompt, parseTranslationResponse } from "../translationPrompt";

/** A model that has not answered by then is taken as failed. */
export const TRANSLATION_CALL_TIMEOUT_MS = 180_000;

export type TranslationProviderKind = "ollama" | "custom";

export interface TranslationHandle {
  kind: TranslationProviderKind;
  /** Sends the one user prompt and gives the answer text with the token counts the server reported. */
  generate(prompt: string, signal: AbortSignal): Promise<{ text: string; inputTokens: number; outputTokens: number; totalTokens: number }>;
}

export interface BatchResult {
  translations: Map<string, string>;
  durationMs: number;
  usage: { inputTokens: number; outputTokens: number; totalTokens: number };
}

/** One model call for the tags; a call still unanswered after `timeoutMs` is aborted and fails. */
export async function translateTagBatch(
  handle: TranslationHandle,
  tags: readonly string[],
  languageName: string,
  code: string,
  timeoutMs: number = TRANSLATION_CALL_TIMEOUT_MS,
): Promise<BatchResult> {
  const started = performance.now();
  const controller = new AbortController();
  const timer = setTimeout(
    () => controller.abort(new Error(`The translation call did not answer within ${timeoutMs / 1000} s`)),
    timeoutMs,
  );
  try {
    const answer = await handle.generate(buildTranslationPrompt(tags, languageName, code), controller.signal);
    return {
      translations: parseTranslationResponse(answer.text, tags, code),
      durationMs: Math.round(performance.now() - started),
      usage: { inputTokens: answer.inputTokens, outputTokens: answer.outputTokens, totalTokens: answer.totalTokens },
    };
  } finally {
    clearTimeout(timer);
  }
}
