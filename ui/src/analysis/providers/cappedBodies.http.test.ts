// @vitest-environment node
// Every reader of a server's answer against a stand-in whose answer never ends: the reader stops
// at its bound, closes the connection and fails with its clear message, whatever it was asking.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { floodSlackBytes, type ModelServersStandin } from "../../../e2e/standins/modelServers";
import type { FakeBackEnd } from "../../testing/fakeBackEnd";
import { translateTagBatch } from "../../translation/engine/batchCall";
import { MAX_TRANSLATION_ANSWER_BYTES, resolveTranslationModel } from "../../translation/engine/translationCall";
import { listOllamaModelsWithin } from "../localServer/ollamaClient";
import { decomposeImage } from "../pipeline/analyses";
import { startAnalysisStandin } from "../testing/analysisStandin";
import { MAX_ANSWER_BODY_BYTES, MAX_ANSWER_CHARS } from "./modelHandles";
import { MAX_JSON_RESPONSE_BYTES } from "./responseLimits";

vi.mock("../../endpoints", async (importOriginal) => {
  const { standinEndpointsModule } = await import("../testing/standinEndpoints");
  return standinEndpointsModule(await importOriginal());
});
vi.mock("../pipeline/prepareImage", () => ({
  prepareVisionImage: async (bytes: Uint8Array, mediaType: string) => ({ bytes, mediaType }),
}));

let standin: ModelServersStandin;
let backEnd: FakeBackEnd;

beforeEach(async () => {
  ({ standin, backEnd } = await startAnalysisStandin());
});

afterEach(() => standin.stop());

const overLongAnswer = `The model's answer is longer than its output limit allows (at most ${MAX_ANSWER_CHARS} characters). Nothing was stored.`;

describe("an answer that never ends", () => {
  it.each([
    [
      "a decompose through each model the Gemini chain tries",
      "gemini generate",
      MAX_ANSWER_BODY_BYTES,
      overLongAnswer,
      () => decomposeImage({ imagePath: "/x.png", provider: "gemini", sourceImageId: "img" }),
    ],
    [
      "a decompose through the custom server",
      "custom generate",
      MAX_ANSWER_BODY_BYTES,
      overLongAnswer,
      () => {
        backEnd.settings.set("custom_base_url", standin.base("custom"));
        backEnd.settings.set("custom_model", "qwen-vl");
        return decomposeImage({ imagePath: "/x.png", provider: "custom", sourceImageId: "img" });
      },
    ],
    [
      "a batch translation",
      "ollama generate",
      MAX_TRANSLATION_ANSWER_BYTES,
      "The translation server's answer is larger than 1 MiB",
      async () => {
        backEnd.settings.set("ollama_base_url", standin.base("ollama"));
        return translateTagBatch(await resolveTranslationModel("qwen2.5:3b"), ["smile"], "Korean", "ko");
      },
    ],
    [
      "the local server's model list",
      "ollama tags",
      MAX_JSON_RESPONSE_BYTES,
      "The server's answer is larger than 16 MiB",
      // A day's limit: on a busy machine 16 MiB may take longer than the list's usual few seconds.
      () => listOllamaModelsWithin(standin.base("ollama"), 86_400_000),
    ],
  ])("%s stops reading at its bound and fails clearly", async (_name, target, limit, message, call) => {
    standin.fail(target, ...Array.from({ length: 8 }, () => ({ flood: true as const })));
    await expect(call()).rejects.toThrow(message);
    expect(standin.floods.length).toBeGreaterThan(0);
    // Each flood ends because the client closed it, having read no further than the bound: the
    // stand-in would write for ever.
    await Promise.all(standin.floods.map((flood) => flood.closed));
    for (const flood of standin.floods) expect(flood.written).toBeLessThan(limit + floodSlackBytes());
  });
});
