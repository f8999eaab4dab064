// @vitest-environment node
import { describe, expect, it } from "vitest";
import { warmUpCallLibrary } from "./callLibrary";
import { loadModelLibraries } from "./modelLibraries";

describe("the call library's warm-up", () => {
  // The warm-up swallows its errors, so a model shape the library no longer takes would only
  // show as a warm-up that does nothing.
  it("runs a structured call with a picture through the library", async () => {
    await expect(warmUpCallLibrary(async () => {})).resolves.toBe(true);
  });

  it("is part of loading the libraries, which still resolves", async () => {
    await expect(loadModelLibraries("gemini")).resolves.toBeUndefined();
  });
});
