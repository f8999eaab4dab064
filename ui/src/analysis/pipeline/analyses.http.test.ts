// @vitest-environment node
// The two analysis requests against the model-servers stand-in: what goes on the wire and how the
// answer comes back cleaned. Picture preparation needs a canvas and is checked in the browser.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelServersStandin } from "../../../e2e/standins/modelServers";
import { ANALYSIS_CATEGORY_KEYS } from "../../library/categories";
import { callsOf, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { MAX_ANSWER_CHARS, MODEL_MAX_OUTPUT_TOKENS } from "../providers/modelHandles";
import { startAnalysisStandin } from "../testing/analysisStandin";
import { decomposeImage, deepenCategory } from "./analyses";
import { DamagedPictureError } from "./analysisErrors";

vi.mock("../../endpoints", async (importOriginal) => {
  const { standinEndpointsModule } = await import("../testing/standinEndpoints");
  return standinEndpointsModule(await importOriginal());
});
vi.mock("./prepareImage", () => ({
  prepareVisionImage: async (bytes: Uint8Array, mediaType: string, limit: number) => ({ bytes, mediaType: `${mediaType};limit=${limit}` }),
}));

let standin: ModelServersStandin;
let backEnd: FakeBackEnd;

beforeEach(async () => {
  ({ standin, backEnd } = await startAnalysisStandin());
  standin.keys.custom = "test-custom-key";
});

afterEach(() => standin.stop());

const geminiRequest = () => standin.log.filter((entry) => entry.method === "POST").map((entry) => entry.body as Record<string, unknown>);

describe("decompose", () => {
  it("asks with the prompt, picture and schema, and answers cleaned tags, translations and usage", async () => {
    standin.answerText = JSON.stringify({
      subject_type: "PHOTO_PERSON",
      tags: {
        ...Object.fromEntries(["subject", "hair_style"].map((key) => [key, []])),
        subject: ["1woman", "long dress|긴 드레스"],
        hair_style: ["none", "N/A"],
      },
    });
    backEnd.answers.set("list_persona_source_image_mappings_by_image", () => [{ personaId: "p", sourceImageId: "img", isDeleted: false }]);
    backEnd.answers.set("list_personas", () => [{ id: "p", isDeleted: false, targetCategories: ["HAIR_STYLE"] }]);
    backEnd.settings.set("vision_image_resolution", "balanced");
    const result = await decomposeImage({ imagePath: "/data/images/img/img.JPG", provider: "gemini", sourceImageId: "img" });
    expect(result.subject.subject_type).toBe("PHOTO_PERSON");
    expect(result.subject.tags.subject).toEqual(["1woman", "long dress|긴 드레스"]);
    expect(result.subject.tags.hair_style).toEqual([]);
    expect(Object.keys(result.subject.tags)).toHaveLength(17);
    expect(result.tagTranslations).toEqual([{ en: "long dress", ko: "긴 드레스" }]);
    expect(result).toMatchObject({ language: "ko", categories: ["subject", "hair_style"], modelId: expect.any(String) });
    expect(result.durationMs).toBeGreaterThanOrEqual(0);
    const [body] = geminiRequest();
    const text = JSON.stringify(body);
    expect(text).toContain("Only these 2 keys exist in this response");
    expect(text).toContain("Decompose this reference image into the structured prompt categories.");
    expect(text).toContain("image/jpeg;limit=1024");
    expect(body).toMatchObject({ generationConfig: { maxOutputTokens: MODEL_MAX_OUTPUT_TOKENS, responseMimeType: "application/json" } });
  });

  it.each([
    ["an answer off the schema", '{"subject_type":"ROBOT","tags":{}}'],
    ["an answer that is not JSON", "sorry, I cannot"],
  ])("fails on %s", async (_name, answer) => {
    standin.answerText = answer;
    await expect(decomposeImage({ imagePath: "/x.png", provider: "gemini", sourceImageId: "img" })).rejects.toThrow();
  });

  it("fails on an answer longer than the output limit allows, naming the cause", async () => {
    const tags = Object.fromEntries(ANALYSIS_CATEGORY_KEYS.map((key) => [key, [] as string[]]));
    standin.answerText = JSON.stringify({ subject_type: "PHOTO_PERSON", tags: { ...tags, subject: ["x".repeat(MAX_ANSWER_CHARS)] } });
    await expect(decomposeImage({ imagePath: "/x.png", provider: "gemini", sourceImageId: "img" })).rejects.toThrow(
      `The model's answer is longer than its output limit allows (at most ${MAX_ANSWER_CHARS} characters)`,
    );
  });

  it("sends nothing for a picture the back end calls damaged or cannot find, nor once cancelled", async () => {
    backEnd.answers.set("prepare_analysis_picture", () => ({ damaged: true, jpegBase64: null }));
    await expect(decomposeImage({ imagePath: "/x.jpg", provider: "gemini", sourceImageId: "img" })).rejects.toBeInstanceOf(
      DamagedPictureError,
    );
    backEnd.answers.set("prepare_analysis_picture", () => {
      throw "not found: the picture of source_image img is missing";
    });
    await expect(decomposeImage({ imagePath: "/gone.png", provider: "gemini", sourceImageId: "img" })).rejects.toThrow(
      "not found: the picture of source_image img is missing",
    );
    const controller = new AbortController();
    controller.abort();
    await expect(
      decomposeImage({ imagePath: "/x.png", provider: "gemini", sourceImageId: "img", abortSignal: controller.signal }),
    ).rejects.toMatchObject({
      name: "AbortError",
    });
    expect(geminiRequest()).toEqual([]);
  });

  it("sends the JPEG the back end prepared for a picture too large for the page, asked at the chosen resolution", async () => {
    standin.answerText = JSON.stringify({ subject_type: null, tags: Object.fromEntries(ANALYSIS_CATEGORY_KEYS.map((key) => [key, []])) });
    backEnd.settings.set("vision_image_resolution", "quality");
    backEnd.answers.set("prepare_analysis_picture", () => ({ damaged: false, jpegBase64: "/9j/4AAQ" }));
    await decomposeImage({ imagePath: "/giant.png", provider: "gemini", sourceImageId: "img" });
    expect(callsOf(backEnd, "prepare_analysis_picture")).toEqual([{ sourceImageId: "img", maxSide: 1568 }]);
    const text = JSON.stringify(geminiRequest()[0]);
    expect(text).toContain('"mimeType":"image/jpeg","data":"/9j/4AAQ"');
  });
});

describe("deepen", () => {
  it("asks for one key and answers its tags without placeholders; the custom server asks for no translations when the language is English", async () => {
    standin.answerText = JSON.stringify({ tags: ["side part|옆 가르마", "none", "wispy bangs"] });
    const result = await deepenCategory({
      imagePath: "/x.webp",
      provider: "gemini",
      sourceImageId: "img",
      category: "hair_style",
      existingTags: ["long hair"],
    });
    expect(result).toMatchObject({
      packedTags: ["side part|옆 가르마", "wispy bangs"],
      tagTranslations: [{ en: "side part", ko: "옆 가르마" }],
    });
    expect(JSON.stringify(geminiRequest()[0])).toContain("Existing hair_style tags — do not repeat, reword or merge them:\\nlong hair\\n");

    backEnd.settings.set("vision_provider", "custom");
    backEnd.settings.set("custom_base_url", standin.base("custom"));
    backEnd.settings.set("custom_model", "qwen-vl");
    backEnd.settings.set("app_language", "en");
    const custom = await deepenCategory({
      imagePath: "/x.png",
      provider: "custom",
      sourceImageId: "img",
      category: "subject",
      existingTags: [],
    });
    expect(custom.tagTranslations).toBeNull();
    expect(custom.modelId).toBe("qwen-vl");
  });
});
