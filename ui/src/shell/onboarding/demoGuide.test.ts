// @vitest-environment node
import { describe, expect, it } from "vitest";
import golden from "../../../../tests/fixtures/demo_seed_input.json";
import { parseChunkKeywords } from "../../analysis/parseChunkKeywords";
import { buildDemoSeedInput, DEMO_CHUNK_TAGS, readDemoNotes } from "./demoGuide";

describe("buildDemoSeedInput", () => {
  it("builds the seed of the shared golden file, metadata text included byte for byte", () => {
    const input = buildDemoSeedInput();
    expect(input).toEqual(golden);
    expect(input.metadata).toBe(golden.metadata);
    expect(Object.keys(JSON.parse(input.metadata))).toEqual(["demo", "model", "analyzedAt", "notes"]);
  });

  it("holds 30 tags whose keys are their own texts under the tag rule", () => {
    const tags = buildDemoSeedInput().chunks.flatMap((chunk) => parseChunkKeywords(chunk.textEn));
    expect(tags).toHaveLength(30);
    expect(tags).toEqual(DEMO_CHUNK_TAGS.flatMap((chunk) => chunk.tags));
    expect(tags.every((tag) => tag === tag.toLowerCase())).toBe(true);
  });
});

describe("readDemoNotes", () => {
  const all = ["basket", "persona", "insights", "templates"];
  it.each([
    ["null", null, []],
    ["empty", "", []],
    ["not JSON", "{demo:true", []],
    ["demo as the text true", '{"demo":"true"}', []],
    ["demo false", '{"demo":false}', []],
    ["no demo member", '{"notes":["basket"]}', []],
    ["an array", "[true]", []],
    ["a string", '"demo"', []],
    ["a number", "1", []],
    ["JSON null", "null", []],
    ["demo true, notes missing", '{"demo":true}', all],
    ["demo true, notes empty", '{"demo":true,"notes":[]}', all],
    ["demo true, notes reordered and partial", '{"demo":true,"notes":["templates"]}', all],
  ])("%s", (_name, metadata, expected) => {
    expect(readDemoNotes(metadata)).toEqual(expected);
  });

  it("answers a fresh list each time", () => {
    const first = readDemoNotes('{"demo":true}');
    first.pop();
    expect(readDemoNotes('{"demo":true}')).toEqual(all);
  });
});
