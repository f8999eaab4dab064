import { describe, expect, it } from "vitest";
import { NotJsonAnswerError, readableAnswerText } from "./answerBodies";

describe("readableAnswerText", () => {
  it.each([
    ["a readable answer, unchanged", '{"text":"NaN","usage":{"input_tokens":1}}', '{"text":"NaN","usage":{"input_tokens":1}}'],
    [
      "literals in a text with escaped quotes stay; those outside become zero counts",
      '{"text":"say \\"NaN\\" -Infinity","usage":{"input_tokens":NaN,"output_tokens":-Infinity}}',
      '{"text":"say \\"NaN\\" -Infinity","usage":{"input_tokens":0,"output_tokens":0}}',
    ],
    [
      "nested counts and a count as text; a text member and negative numbers stay",
      '{"usageMetadata":{"promptTokensDetails":[{"modality":"TEXT","tokenCount":"3"}],"thoughtsTokenCount":Infinity},"x":-1e-5}',
      '{"usageMetadata":{"promptTokensDetails":[{"modality":"TEXT","tokenCount":0}],"thoughtsTokenCount":0},"x":-0.00001}',
    ],
    ["a usage block that is a list", '{"usage":[1]}', '{"usage":{"input_tokens":0,"output_tokens":0}}'],
    ["a __proto__ key in the block", '{"usage":{"__proto__":{"input_tokens":"x"}}}', '{"usage":{"__proto__":{"input_tokens":0}}}'],
  ])("%s", (_name, text, readable) => {
    expect(readableAnswerText(text, "host:1")).toBe(readable);
  });

  it.each([["<html></html>"], [""], ["[1,2]"], ["42"], ['{"a":NaNa}']])("refuses %j as no JSON answer, naming the server", (text) => {
    expect(() => readableAnswerText(text, "proxy.example:8080")).toThrow(new NotJsonAnswerError("proxy.example:8080"));
  });
});
