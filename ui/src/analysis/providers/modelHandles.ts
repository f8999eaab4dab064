// The model handles of each provider, built with the providers' own client libraries. The
// libraries load on first use, so the first screen's script does not carry them.
import type { LanguageModel } from "ai";
import { ANTHROPIC_API_BASE_URL, GEMINI_API_BASE_URL, OPENAI_API_BASE_URL } from "../../endpoints";
import type { CloudProviderId, ThinkingLevel } from "./providerKinds";
import { markNetworkFailure, readableAnswerText } from "./answerBodies";
import { cappedFetch, type TooLarge } from "./responseLimits";

/**
 * Every call names its output limit: for an id it does not know, a client library asks for the
 * largest output there is, which some servers refuse outright.
 */
export const MODEL_MAX_OUTPUT_TOKENS = 16_384;

/**
 * The longest answer text an analysis accepts: the output-token limit at a generous 16
 * characters a token. A longer one is a model or server gone wrong, and storing it would make
 * every later read of the image's chunks carry it.
 */
export const MAX_ANSWER_CHARS = MODEL_MAX_OUTPUT_TOKENS * 16;

/**
 * The most an analysis answer's body may take on the wire: the answer text (reasoning included,
 * which counts against the same output limit) at six bytes a character, as when a server escapes
 * every character of it in JSON, plus 1 MiB for the rest of the envelope. Past it the download
 * stops and the call fails as an over-long answer does.
 */
export const MAX_ANSWER_BODY_BYTES = MAX_ANSWER_CHARS * 6 + 1024 * 1024;

export class AnswerTooLongError extends Error {
  constructor() {
    super(`The model's answer is longer than its output limit allows (at most ${MAX_ANSWER_CHARS} characters). Nothing was stored.`);
    this.name = "AnswerTooLongError";
  }
}

function hostOf(input: Parameters<typeof fetch>[0]): string {
  const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

/**
 * The fetch of a model client: it stops reading an answer past `limit`, and hands the library a
 * success answer it can read (`readableAnswerText`). Every model answer the page reads comes
 * through one of these, so none is lost over its usage block.
 */
export function modelAnswerFetch(limit: number, tooLarge: TooLarge | string): typeof fetch {
  const capped = cappedFetch(limit, tooLarge);
  return async (input, init) => {
    // The whole body is read here: a TypeError after this is no network's.
    const response = await capped(input, init).catch((error: unknown) => {
      markNetworkFailure(error);
      throw error;
    });
    if (!response.ok) return response;
    const text = await response.text();
    const readable = readableAnswerText(text, hostOf(input));
    const headers = new Headers(response.headers);
    if (readable !== text) headers.delete("content-length");
    return new Response(readable, { status: response.status, statusText: response.statusText, headers });
  };
}

/** The fetch of every analysis model, bounded by MAX_ANSWER_BODY_BYTES. */
export const answerFetch = modelAnswerFetch(MAX_ANSWER_BODY_BYTES, () => new AnswerTooLongError());

/** Settings every model call carries: the scheduler does the retrying, never the library. */
export const MODEL_CALL_SETTINGS = { maxRetries: 0, maxOutputTokens: MODEL_MAX_OUTPUT_TOKENS } as const;

/** Anthropic refuses calls from a page unless each one says it means to make them. */
export const ANTHROPIC_BROWSER_HEADER = { "anthropic-dangerous-direct-browser-access": "true" } as const;

/** The key a keyless OpenAI-compatible server is given, since the library insists on one. */
export const CUSTOM_PLACEHOLDER_KEY = "not-needed";

export type ProviderOptions = Record<string, Record<string, string | number | boolean | Record<string, string>>>;

export async function createCloudModel(provider: CloudProviderId, apiKey: string, modelId: string): Promise<LanguageModel> {
  switch (provider) {
    case "gemini": {
      const { createGoogleGenerativeAI } = await import("@ai-sdk/google");
      // Gemini names the model in the request path: a typed id stays one segment of it.
      return createGoogleGenerativeAI({ apiKey, baseURL: GEMINI_API_BASE_URL, fetch: answerFetch })(encodeURIComponent(modelId));
    }
    case "openai": {
      const { createOpenAI } = await import("@ai-sdk/openai");
      return createOpenAI({ apiKey, baseURL: OPENAI_API_BASE_URL, fetch: answerFetch })(modelId);
    }
    case "anthropic": {
      const { createAnthropic } = await import("@ai-sdk/anthropic");
      return createAnthropic({ apiKey, baseURL: ANTHROPIC_API_BASE_URL, headers: { ...ANTHROPIC_BROWSER_HEADER }, fetch: answerFetch })(
        modelId,
      );
    }
  }
}

/** A Chat Completions model of an OpenAI-compatible server at `url` (already validated). */
export async function createCustomProviderModel(url: string, apiKey: string | null, model: string): Promise<LanguageModel> {
  const { createOpenAI } = await import("@ai-sdk/openai");
  return createOpenAI({ baseURL: url, apiKey: apiKey ?? CUSTOM_PLACEHOLDER_KEY, name: "custom", fetch: answerFetch }).chat(model);
}

/** Calls through an OpenAI-compatible server send the schema without strict mode. */
export const CUSTOM_PROVIDER_OPTIONS: ProviderOptions = { openai: { strictJsonSchema: false } };

export function thinkingProviderOptions(provider: CloudProviderId, level: ThinkingLevel): ProviderOptions | undefined {
  if (level !== "low") return undefined;
  if (provider === "gemini") return { google: { thinkingConfig: { thinkingLevel: "low" } } };
  if (provider === "openai") return { openai: { reasoningEffort: "low" } };
  return { anthropic: { effort: "low" } };
}
