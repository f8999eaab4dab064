// The parts of the call library the app uses. Loaded through here, not as the library's whole
// namespace, so that the build keeps only these and what they need.
import { generateText, NoObjectGeneratedError, Output, type LanguageModel } from "ai";
import { z } from "zod";

export { generateText, NoObjectGeneratedError, Output };

const WARM_UP_ANSWER = '{"tags":[]}';

// A model that answers at once, in the shape the library expects of a provider's model.
const warmUpModel = {
  specificationVersion: "v3",
  provider: "warm-up",
  modelId: "warm-up",
  supportedUrls: {},
  doGenerate: async () => ({
    content: [{ type: "text", text: WARM_UP_ANSWER }],
    finishReason: { unified: "stop", raw: "stop" },
    usage: {
      inputTokens: { total: 0, noCache: 0, cacheRead: 0, cacheWrite: 0 },
      outputTokens: { total: 0, text: 0, reasoning: 0 },
    },
    warnings: [],
  }),
  doStream: () => Promise.reject(new Error("the warm-up model only answers whole")),
} as const satisfies Exclude<LanguageModel, string>;

const warmUpSchema = () => z.object({ tags: z.array(z.string()) });

/**
 * Runs the library's code once before the first real call, against a model in the page: run cold
 * inside that call, the library's own work held the page's thread about 30 ms. Done in three
 * steps, each running a part of that code for the first time, with `pause` between them (the
 * caller's next task): an output spec's JSON schema, a plain call, then a structured call with a
 * picture as the analyses make it. True when the library answered; never fails.
 */
export async function warmUpCallLibrary(pause: () => Promise<void>): Promise<boolean> {
  try {
    await Output.object({ schema: warmUpSchema() }).responseFormat;
    await pause();
    await generateText({ model: warmUpModel, prompt: "Tags?", maxRetries: 0 });
    await pause();
    const result = await generateText({
      model: warmUpModel,
      system: "Answer with the tags you see.",
      messages: [
        {
          role: "user",
          content: [
            { type: "text", text: "Tags?" },
            // A picture as the analyses send one: base64 text (of an empty JPEG).
            { type: "image", image: "/9j/2Q==", mediaType: "image/jpeg" },
          ],
        },
      ],
      output: Output.object({ schema: warmUpSchema() }),
      maxRetries: 0,
    });
    return Array.isArray(result.output.tags);
  } catch {
    return false;
  }
}
