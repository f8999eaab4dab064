// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  catalogEntryMatches,
  catalogMatchOptions,
  checkMinOllamaVersion,
  findCatalogEntry,
  isVisionModelName,
  matchInstalledModel,
  parseOllamaModelName,
  recommendVisionModel,
  VISION_MODEL_CATALOG,
  type OllamaInstalledModel,
} from "./modelNames";

const installed = (...models: [string, number?][]): OllamaInstalledModel[] =>
  models.map(([name, sizeBytes = 0]) => ({ name, sizeBytes, digest: "", modifiedAt: "" }));

describe("model names", () => {
  it.each([
    ["qwen2.5vl:7b", { base: "qwen2.5vl", tag: "7b" }],
    [" moondream ", { base: "moondream" }],
    ["host:5000/library/llava", { base: "host:5000/library/llava" }],
    ["host:5000/library/llava:13b", { base: "host:5000/library/llava", tag: "13b" }],
    ["llava:", { base: "llava" }],
  ])("parses %s", (name, parsed) => {
    expect(parseOllamaModelName(name)).toEqual(parsed);
  });

  it.each([
    ["qwen2.5vl with only :7b installed", "qwen2.5vl", installed(["qwen2.5vl:7b"]), { name: "qwen2.5vl:7b", match: "latest-alias" }],
    ["qwen2.5vl with only :3b installed", "qwen2.5vl", installed(["qwen2.5vl:3b"]), { name: "qwen2.5vl:3b", match: "base" }],
    ["llava, not catalogued, two sizes", "llava", installed(["llava:13b", 8e9], ["llava:7b", 4e9]), { name: "llava:7b", match: "base" }],
    ["moondream:v2 with only :latest", "moondream:v2", installed(["moondream:latest"]), { name: "moondream:v2", match: "none" }],
    ["upper case saved name", "Qwen2.5VL:7B", installed(["qwen2.5vl:7b"]), { name: "qwen2.5vl:7b", match: "exact" }],
    [
      "qwen2.5vl:7b with only :latest",
      "qwen2.5vl:7b",
      installed(["qwen2.5vl:latest"]),
      { name: "qwen2.5vl:latest", match: "latest-alias" },
    ],
    ["an empty name", " ", installed(["x"]), { name: " ", match: "none" }],
  ])("matches %s", (_name, saved, list, expected) => {
    expect(matchInstalledModel(saved, list, catalogMatchOptions(saved))).toEqual(expected);
  });

  it("derives the match options and finds catalogue rows", () => {
    expect(catalogMatchOptions("qwen2.5vl")).toEqual({ latestVariantTag: "7b", preferredTags: ["7b", "3b"] });
    expect(catalogMatchOptions("moondream")).toEqual({ preferredTags: ["latest"] });
    expect(findCatalogEntry("qwen2.5vl")?.name).toBe("qwen2.5vl:7b");
    expect(findCatalogEntry("minicpm-v")?.name).toBe("minicpm-v:latest");
    expect(findCatalogEntry("qwen2.5vl:3b")?.name).toBe("qwen2.5vl:3b");
    expect(findCatalogEntry("")).toBeUndefined();
    expect(findCatalogEntry("llava")).toBeUndefined();
    const qwen7 = VISION_MODEL_CATALOG.find((row) => row.name === "qwen2.5vl:7b")!;
    expect([catalogEntryMatches(qwen7, "qwen2.5vl:latest"), catalogEntryMatches(qwen7, "qwen2.5vl:3b")]).toEqual([true, false]);
    expect(qwen7.libraryUrl).toBe("https://ollama.com/library/qwen2.5vl");
  });

  it.each([
    [{ totalRamGb: 16, gpuVramGb: null, availableDiskGb: 10 }, "qwen2.5vl:7b"],
    [{ totalRamGb: 16, gpuVramGb: 0, availableDiskGb: 7 }, "minicpm-v:latest"],
    [{ totalRamGb: 2, availableDiskGb: 1 }, "moondream:latest"],
    [{ totalRamGb: 4, gpuVramGb: 8, availableDiskGb: 100 }, "qwen2.5vl:7b"],
  ])("recommends for %j: %s", (specs, name) => {
    expect(recommendVisionModel(specs)).toBe(name);
  });

  it.each([
    ["llama3.2-vision:11b", true],
    ["qwen2.5vl", true],
    [" Moondream ", true],
    ["llava:7b", true],
    ["minicpm-v", true],
    ["llama3.1:8b", false],
  ])("vision name %s: %s", (name, vision) => {
    expect(isVisionModelName(name)).toBe(vision);
  });

  it.each([
    ["0.6.8", "0.7.0", { status: "outdated", installed: "0.6.8", required: "0.7.0" }],
    [" v0.7.1 ", "v0.7.0", { status: "ok" }],
    ["0.7.0", "0.7.0-rc9", { status: "ok" }],
    ["0.6.8", "0.7.0-rc9", { status: "outdated", installed: "0.6.8", required: "0.7.0-rc9" }],
    // Builds the app cannot place are let through: from source, a release candidate, extra parts.
    ["0.0.0", "0.7.0", { status: "unknown" }],
    ["0.7.0-rc1", "0.7.0", { status: "unknown" }],
    ["0.5.0-rc1", "0.7.0", { status: "unknown" }],
    ["0.7.0-rc10", "0.7.0-rc9", { status: "unknown" }],
    ["0.6.8.1", "0.7.0", { status: "unknown" }],
    ["0.7.0+build.5", "0.7.0", { status: "ok" }],
    ["garbage", "0.7.0", { status: "unknown" }],
    [undefined, "0.7.0", { status: "unknown" }],
    ["garbage", undefined, { status: "ok" }],
  ])("server %s against %s", (have, need, result) => {
    expect(checkMinOllamaVersion(have, need)).toEqual(result);
  });
});
