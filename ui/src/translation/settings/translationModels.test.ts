// @vitest-environment node
import { describe, expect, it } from "vitest";
import { cardMatches, diskNeededGb, looksLikeVisionModel, statusPageRange, TRANSLATION_MODEL_CARDS } from "./translationModels";

const byName = (name: string) => TRANSLATION_MODEL_CARDS.find((model) => model.name === name)!;

describe("the recommended translation models", () => {
  it.each([
    ["qwen2.5:3b", "qwen2.5:3b", true],
    ["qwen2.5:3b", "qwen2.5:3b:latest", true],
    ["qwen2.5:3b", "qwen2.5:7b", false],
    ["qwen2.5:3b", "qwen2.5", false],
    ["gemma2:2b", "gemma2:2b", true],
    ["llama3.2:3b", "llama3.2:latest", true],
    ["llama3.2:3b", "Llama3.2", true],
    ["llama3.2:3b", "llama3.2:3b", true],
    ["llama3.2:3b", "llama3.2:1b", false],
  ])("the %s card matches %s: %s", (card, name, matches) => expect(cardMatches(byName(card), name)).toBe(matches));

  it("needs the size plus 1.5 GB free", () => expect(diskNeededGb(byName("qwen2.5:3b"))).toBe(3.4));

  it.each([
    [{ name: "llava:7b" }, true],
    [{ name: "qwen2.5vl:7b" }, true],
    [{ name: "qwen2.5-vl:7b" }, true],
    [{ name: "llama3.2-vision:11b" }, true],
    [{ name: "minicpm-v:8b" }, true],
    [{ name: "moondream" }, true],
    [{ name: "custom:1b", family: "clip" }, true],
    [{ name: "custom:1b", families: ["llama", "Qwen25VL"] }, true],
    [{ name: "qwen2.5:3b", family: "qwen2" }, false],
    [{ name: "vlad-translator:1b" }, false],
  ])("%j is a vision model: %s", (model, vision) => expect(looksLikeVisionModel(model)).toBe(vision));
});

describe("the status list's pages", () => {
  it.each([
    [120, 0, { page: 0, pages: 3, from: 1, to: 50 }],
    [120, 1, { page: 1, pages: 3, from: 51, to: 100 }],
    [120, 2, { page: 2, pages: 3, from: 101, to: 120 }],
    [100, 2, { page: 1, pages: 2, from: 51, to: 100 }],
    [0, 3, { page: 0, pages: 1, from: 1, to: 0 }],
  ])("%i tags on page %i", (total, page, range) => expect(statusPageRange(total, page)).toEqual(range));
});
