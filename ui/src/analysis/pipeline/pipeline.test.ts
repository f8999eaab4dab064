import { describe, expect, it, vi } from "vitest";
import { storedChunk as chunk } from "../testing/promptChunks";
import { en } from "../../i18n/tables/en";
import { markAllModelsBusy, setCaptureException } from "../../shell";
import { installFakeBackEnd, callsOf } from "../../testing/fakeBackEnd";
import {
  isInvalidApiKeyError,
  isRateLimitError,
  isUnsupportedModelError,
  onPageLeave,
  reportAnalysisError,
  visionErrorMessage,
} from "./analysisErrors";
import { saveCloudTranslations, translationInstruction, translationScriptMatches } from "./cloudTranslations";
import { MAX_CHUNK_TEXT_CHARS, MAX_TAG_CHARS, chunkTextProblem } from "../parseChunkKeywords";
import { NOTHING_LEFT_OUT, answerToChunks, appendTagsToText, mergeAppendChunks, mergeDeepenTags } from "./merges";

describe("answers to chunks", () => {
  it("make one chunk per key with English tags, placeholders and translations left out", () => {
    expect(
      answerToChunks({ subject: ["1woman", "long dress|긴 드레스"], hair_style: ["none", "N/A"], environment: ["|only a translation"] }),
    ).toEqual({ chunks: [{ category: "SUBJECT", textEn: "1woman, long dress", confidence: 1 }], leftOut: NOTHING_LEFT_OUT });
  });

  it("keep each tag of a chunk once, by its key, in the casing met first", () => {
    // One answer's 330 tags, 26 of them distinct: the chunk holds the 26.
    const distinct = Array.from({ length: 26 }, (_, i) => `${String.fromCharCode(97 + i)} tag`);
    const answer = Array.from({ length: 330 }, (_, i) => {
      const tag = distinct[i % 26]!;
      return i % 3 === 0 ? `${tag.toUpperCase()}.` : tag;
    });
    const { chunks, leftOut } = answerToChunks({ subject: answer, environment: ["Studio", "studio!", "STUDIO"] });
    expect(chunks.map((chunk) => chunk.textEn)).toEqual([
      distinct.map((tag, i) => (i % 3 === 0 ? `${tag.toUpperCase()}.` : tag)).join(", "),
      "Studio",
    ]);
    expect(leftOut).toEqual(NOTHING_LEFT_OUT);
  });

  it("leave out, and count, a tag longer than a tag may be, in a decompose and a deepen alike", () => {
    const fits = "é".repeat(MAX_TAG_CHARS);
    const over = `${fits}x`;
    expect(answerToChunks({ subject: ["1woman", over, fits] })).toEqual({
      chunks: [{ category: "SUBJECT", textEn: `1woman, ${fits}`, confidence: 1 }],
      leftOut: { tooLong: 1, chunkFull: 0 },
    });
    expect(mergeDeepenTags("1woman", [over, "smile"])).toEqual({
      text: "1woman, smile",
      added: [{ en: "smile", ko: "" }],
      leftOut: { tooLong: 1, chunkFull: 0 },
    });
  });

  describe("a chunk with room for seven more characters", () => {
    // 655 tags of 98 characters and their separators make 65,498 characters; one more tag brings
    // the text to 65,529, so ", smile" fills it to 65,536 and ", tiny" no longer fits.
    const filler = Array.from({ length: 655 }, (_, i) => `${"x".repeat(95)}${String(i).padStart(3, "0")}`);
    const last = "y".repeat(MAX_CHUNK_TEXT_CHARS - 65_498 - 2 - 7);
    const full = [...filler, last].join(", ");

    it.each([
      [
        "a decompose",
        () => {
          const { chunks, leftOut } = answerToChunks({ subject: [...filler, last, "smile", "tiny"] });
          return { text: chunks[0]!.textEn, leftOut };
        },
      ],
      [
        "an append",
        () => {
          const merge = mergeAppendChunks([chunk("s", "SUBJECT", full)], [{ category: "SUBJECT", textEn: "smile, tiny", confidence: 1 }]);
          return { text: merge.updates[0]!.textEn, leftOut: merge.leftOut };
        },
      ],
      ["a deepen", () => mergeDeepenTags(full, ["smile", "tiny"])],
    ])("takes the tag that fits and leaves out the next, as the chunk is full, in %s", (_name, merge) => {
      const { text, leftOut } = merge();
      expect(text).toBe(`${full}, smile`);
      expect(leftOut).toEqual({ tooLong: 0, chunkFull: 1 });
      expect(chunkTextProblem(text)).toBeNull();
    });
  });

  it.each([
    ["a tag of 200 characters", `x, ${"é".repeat(200)}`, null],
    ["a tag of 201", `x, ${"é".repeat(201)}`, `the tag "${"é".repeat(24)}…" is longer than 200 characters`],
    ["a text of 65536 characters", "ab, ".repeat(16_384), null],
    ["a text of 65537", `a${",".repeat(65_536)}`, "chunk text is longer than 65536 characters"],
    ["pairs count as one character", "😀".repeat(65_536), 'the tag "' + "😀".repeat(24) + '…" is longer than 200 characters'],
  ])("bound a chunk's text as the store does: %s", (_name, text, problem) => expect(chunkTextProblem(text)).toBe(problem));

  it.each([
    ["1woman, red dress,", ["smile"], "1woman, red dress, smile"],
    ["  ", ["a", "b"], "a, b"],
    ["x , ", ["y"], "x, y"],
  ])("append to %j", (text, tags, result) => expect(appendTagsToText(text, tags)).toBe(result));
});

describe("append merge", () => {
  const existing = [chunk("s", "SUBJECT", "1woman, red dress,"), chunk("e", "ENVIRONMENT", "studio")];

  it.each([
    [
      "grows the matching chunk with only the new tags, once each",
      [
        { category: "subject", textEn: "red dress, smile, Smile", confidence: 1 },
        { category: "SUBJECT", textEn: "freckles", confidence: 1 },
      ],
      {
        updates: [{ id: "s", textEn: "1woman, red dress, smile, freckles" }],
        creates: [],
        added: ["smile", "freckles"],
        leftOut: NOTHING_LEFT_OUT,
      },
    ],
    [
      "begins one chunk for a new category",
      [
        { category: "HAIR_STYLE", textEn: "bob cut", confidence: 1 },
        { category: "HAIR_STYLE", textEn: "bangs, STUDIO", confidence: 0.5 },
      ],
      {
        updates: [],
        creates: [{ category: "HAIR_STYLE", textEn: "bob cut, bangs", confidence: 1 }],
        added: ["bob cut", "bangs"],
        leftOut: NOTHING_LEFT_OUT,
      },
    ],
    [
      "adds nothing when every tag exists",
      [{ category: "SUBJECT", textEn: "1WOMAN, studio", confidence: 1 }],
      { updates: [], creates: [], added: [], leftOut: NOTHING_LEFT_OUT },
    ],
  ])("%s", (_name, incoming, result) => expect(mergeAppendChunks(existing, incoming)).toEqual(result));
});

describe("deepen merge", () => {
  it("keeps new cleaned tags with their translations, at most twelve", () => {
    const packed = [
      "long hair",
      "side, part|옆 가르마",
      "  wispy   bangs. ",
      "",
      "...",
      ...Array.from({ length: 15 }, (_, i) => `tag ${i}`),
    ];
    const merged = mergeDeepenTags("long hair, black hair", packed);
    expect(merged.added.slice(0, 2)).toEqual([
      { en: "side part", ko: "옆 가르마" },
      { en: "wispy bangs", ko: "" },
    ]);
    expect(merged.added).toHaveLength(12);
    expect(merged.text.startsWith("long hair, black hair, side part, wispy bangs, tag 0")).toBe(true);
  });

  it("leaves the text as it was when nothing is new", () => {
    expect(mergeDeepenTags("long hair,", ["Long Hair"])).toEqual({ text: "long hair,", added: [], leftOut: NOTHING_LEFT_OUT });
  });
});

describe("cloud translations", () => {
  it.each([
    ["긴 드레스", "ko", true],
    ["長いドレス", "ko", false],
    ["長いドレス", "ja", true],
    ["긴", "ja", false],
    ["长裙", "zh-CN", true],
    ["ドレス", "zh-TW", false],
    ["vestido", "es", true],
    ["長", "es", false],
    ["  ", "ko", false],
  ])("%s passes the %s script check: %s", (text, language, ok) => expect(translationScriptMatches(text, language)).toBe(ok));

  it("instruct each language against its neighbours' scripts", () => {
    expect(translationInstruction("ko", "Korean")).toBe(
      "Write every translation strictly in Korean only. Do NOT use Japanese or Chinese, or any language other than Korean. Return only the translated terms.",
    );
    expect(translationInstruction("de", "German")).toBe(
      "Write every translation strictly in German only. Do NOT use or any language other than German. Return only the translated terms.",
    );
  });

  it("store only the stored tags' translations that pass, first one per tag, and never throw", async () => {
    const backEnd = installFakeBackEnd();
    backEnd.answers.set("save_tag_translations", () => []);
    await saveCloudTranslations(
      ["Long Dress", "smile"],
      [
        { en: "long dress", ko: " 긴 드레스 " },
        { en: "LONG DRESS", ko: "롱 드레스" },
        { en: "smile", ko: "微笑" },
        { en: "not stored", ko: "저장 안 됨" },
      ],
      "ko",
    );
    expect(callsOf(backEnd, "save_tag_translations")).toEqual([
      { translations: [{ tagEn: "long dress", language: "ko", translatedText: "긴 드레스", source: "cloud" }] },
    ]);
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    backEnd.answers.set("save_tag_translations", () => {
      throw "database error: locked";
    });
    await expect(saveCloudTranslations(["smile"], [{ en: "smile", ko: "미소" }], "ko")).resolves.toBeUndefined();
    expect(logged.mock.calls[0][0]).toBe("Failed to persist cloud tag translations:");
    await saveCloudTranslations(["smile"], null, "ko");
    expect(callsOf(backEnd, "save_tag_translations")).toHaveLength(2);
  });
});

describe("analysis failures", () => {
  const statusError = (statusCode: number, message = "failed") => Object.assign(new Error(message), { statusCode });

  it.each([
    [statusError(429), "rateLimited"],
    [new Error("Rate-limit exceeded"), "rateLimited"],
    [statusError(401), "invalidApiKey"],
    [new Error("API key not valid. Please pass a valid API key."), "invalidApiKey"],
    [new Error("Invalid x-api-key"), "invalidApiKey"],
    [new Error("PERMISSION_DENIED"), "invalidApiKey"],
    [new Error("llama runner process has terminated: exit status 2"), "unsupportedModel"],
    [new Error("Request 4010 failed"), null],
  ] as const)("%s reads as %s", (error, key) => {
    expect(visionErrorMessage(error, en)).toBe(key ? en.visionErrors[key] : error.message);
  });

  it("tell the kinds apart and give a non-error value as text", () => {
    expect([
      isRateLimitError(statusError(503)),
      isInvalidApiKeyError(statusError(403)),
      isUnsupportedModelError(new Error("Error loading model x")),
    ]).toEqual([false, true, true]);
    expect(visionErrorMessage("plain text", en)).toBe("plain text");
    expect(visionErrorMessage(new Error("database error: disk I/O error"), en)).toBe(en.backendErrors.database);
  });

  it("report everything but a wrong key and an unsupported model, with what is known of the failure", () => {
    const capture = vi.fn();
    setCaptureException(capture);
    const busy = statusError(503, "Service Unavailable");
    markAllModelsBusy(busy);
    expect(reportAnalysisError(statusError(401, "Unauthorized"), "vision.decompose", "gemini")).toBe(false);
    expect(reportAnalysisError(new Error("unable to load model"), "vision.decompose", "ollama")).toBe(false);
    expect(reportAnalysisError(busy, "vision.deepen", "gemini")).toBe(true);
    expect(reportAnalysisError(new Error("bad answer"), "vision.decompose", "custom")).toBe(true);
    expect(capture.mock.calls.map(([, metadata]) => metadata)).toEqual([
      {
        source: "vision",
        feature: "vision.deepen",
        provider: "gemini",
        connectionErrorKind: "allModelsBusy",
        retryableKind: "unavailable",
      },
      { source: "vision", feature: "vision.decompose", provider: "custom" },
    ]);
    setCaptureException(null);
  });

  it("run the page-leave hook once, swallowing its failure, until removed", () => {
    const run = vi.fn(() => {
      throw new Error("gone");
    });
    const remove = onPageLeave(run, window);
    window.dispatchEvent(new Event("pagehide"));
    window.dispatchEvent(new Event("beforeunload"));
    expect(run).toHaveBeenCalledTimes(1);
    remove();
    const later = vi.fn();
    onPageLeave(later, window)();
    window.dispatchEvent(new Event("pagehide"));
    expect(later).not.toHaveBeenCalled();
  });
});
