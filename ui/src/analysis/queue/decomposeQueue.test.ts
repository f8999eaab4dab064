import { QueryClient } from "@tanstack/react-query";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { interpolate, type UiTexts } from "../../i18n";
import { UI_TEXTS } from "../../i18n/allTexts";
import { en } from "../../i18n/tables/en";
import type { PromptChunk } from "../../ipc";
import { storedChunk as chunk } from "../testing/promptChunks";
import { setCaptureException } from "../../shell";
import { callsOf, installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { decomposeImage, deepenCategory, type DecomposeResult, type DeepenResult } from "../pipeline/analyses";
import { normalizeDecomposeAnswer } from "../pipeline/answers";
import { createModelTimeoutError } from "../providers/fallbackChain";
import { createAbortError } from "../providers/modelCallErrors";
import { RequestScheduler } from "../providers/scheduler";
import { createDecomposeQueue } from "./decomposeQueue";

vi.mock("../pipeline/analyses", () => ({ decomposeImage: vi.fn(), deepenCategory: vi.fn() }));

const decompose = vi.mocked(decomposeImage);
const deepen = vi.mocked(deepenCategory);

function decomposeResult(tags: Record<string, string[]>, subjectType: string | null = "PHOTO_PERSON"): DecomposeResult {
  return {
    subject: normalizeDecomposeAnswer({ subject_type: subjectType as never, tags }),
    usage: { inputTokens: 100, outputTokens: 20, totalTokens: 120 },
    tagTranslations: [{ en: "long dress", ko: "긴 드레스" }],
    language: "ko",
    modelId: "gemini-test",
    durationMs: 900,
    categories: [],
  };
}

const deepenResult = (packedTags: string[]): DeepenResult => ({
  packedTags,
  usage: { inputTokens: 1, outputTokens: 2, totalTokens: 3 },
  tagTranslations: null,
  language: "ko",
  modelId: "gemini-test",
  durationMs: 5,
});

/** A promise the test settles. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

let backEnd: FakeBackEnd;
let toasts: [string, string | undefined][];
let capture: ReturnType<typeof vi.fn>;
let chunks: PromptChunk[];
let clock: number;

function makeQueue(texts: UiTexts = en) {
  return createDecomposeQueue({
    queryClient: new QueryClient(),
    texts: () => texts,
    locale: () => "en",
    showToast: (message, variant) => toasts.push([message, variant]),
    now: () => clock,
    // One job at a time and no spacing, so tests can hold a running job and queue others.
    createScheduler: (_profile, hooks) =>
      Object.assign(new RequestScheduler({ concurrency: 1, minIntervalMs: 0, retryNetworkErrors: false }, hooks), { setProfile() {} }),
  });
}

beforeEach(() => {
  backEnd = installFakeBackEnd();
  toasts = [];
  clock = 1_000_000;
  chunks = [];
  capture = vi.fn();
  setCaptureException(capture as never);
  backEnd.answers.set("has_api_key", () => true);
  backEnd.answers.set("list_prompt_chunks", () => chunks);
  backEnd.answers.set("save_prompt_chunks", () => []);
  backEnd.answers.set("append_prompt_chunks", () => []);
  backEnd.answers.set("update_prompt_chunk", () => null);
  backEnd.answers.set("save_tag_translations", () => []);
  backEnd.answers.set("record_token_usage", () => null);
  backEnd.answers.set("update_source_image_subject_type", () => null);
  backEnd.answers.set("get_source_image", () => ({ id: "img", subjectType: "ANIME_PERSON" }));
  decompose.mockReset();
  deepen.mockReset();
});

const job = { sourceImageId: "img", imagePath: "/data/images/img/img.png", provider: "gemini" };

describe("decompose", () => {
  it("refuses a picture marked damaged without a model call, naming it", async () => {
    backEnd.answers.set("get_source_image", () => ({
      id: "img",
      originalName: "cut.jpg",
      thumbnailLocalPath: "/data/thumbnails/img/img.damaged",
    }));
    const queue = makeQueue();
    await queue.enqueueDecompose(job);
    await queue.enqueueDeepen({ ...job, category: "SUBJECT" });
    expect(decompose).not.toHaveBeenCalled();
    expect(deepen).not.toHaveBeenCalled();
    expect(callsOf(backEnd, "save_prompt_chunks")).toEqual([]);
    expect(toasts).toEqual([
      ["Could not analyse cut.jpg: its file could not be read as a picture.", "error"],
      ["Could not analyse cut.jpg: its file could not be read as a picture.", "error"],
    ]);
    expect(queue.getState().tasks).toEqual({});
  });

  it("stores the answer in order and says so", async () => {
    decompose.mockResolvedValue(decomposeResult({ subject: ["1woman", "long dress|긴 드레스"], hair_style: ["none", "N/A"] }));
    const queue = makeQueue();
    await queue.enqueueDecompose(job);
    expect(callsOf(backEnd, "save_prompt_chunks")).toEqual([
      { sourceImageId: "img", chunks: [{ category: "SUBJECT", textEn: "1woman, long dress", confidence: 1 }] },
    ]);
    expect(callsOf(backEnd, "record_token_usage")).toEqual([
      {
        log: {
          provider: "gemini",
          modelName: "gemini-test",
          feature: "decompose",
          sourceImageId: "img",
          promptTokens: 100,
          completionTokens: 20,
          totalTokens: 120,
          durationMs: 900,
        },
      },
    ]);
    expect(callsOf(backEnd, "save_tag_translations")).toEqual([
      { translations: [{ tagEn: "long dress", language: "ko", translatedText: "긴 드레스", source: "cloud" }] },
    ]);
    expect(callsOf(backEnd, "update_source_image_subject_type")).toEqual([{ id: "img", subjectType: "PHOTO_PERSON", source: "model" }]);
    const state = queue.getState();
    expect(state.tasks).toEqual({});
    expect(state.lastDecomposedTags).toEqual({ sourceImageId: "img", tags: ["1woman", "long dress"] });
    expect(state.lastUsage.img).toMatchObject({ promptTokens: 100, completionTokens: 20, totalTokens: 120, modelName: "gemini-test" });
    expect(toasts).toEqual([["Decompose complete", "info"]]);
  });

  it("keeps the tags of analyses that end before the screens read them", async () => {
    decompose.mockResolvedValueOnce(decomposeResult({ subject: ["1woman"], hair_style: ["bob cut"] }));
    decompose.mockResolvedValueOnce(decomposeResult({ subject: ["1man", "1woman"] }));
    decompose.mockResolvedValueOnce(decomposeResult({ subject: ["cat"] }));
    const queue = makeQueue();
    await queue.enqueueDecompose(job);
    await queue.enqueueDecompose({ ...job, sourceImageId: "other" });
    expect(queue.getTasks()).toEqual({});
    expect(queue.getState().lastDecomposedTags).toEqual({ sourceImageId: "other", tags: ["1woman", "bob cut", "1man"] });
    await queue.enqueueDecompose(job);
    expect(queue.getState().lastDecomposedTags).toEqual({ sourceImageId: "img", tags: ["cat"] });
  });

  it("clears earlier chunks with an empty answer", async () => {
    decompose.mockResolvedValue(decomposeResult({}, null));
    await makeQueue().enqueueDecompose(job);
    expect(callsOf(backEnd, "save_prompt_chunks")).toEqual([{ sourceImageId: "img", chunks: [] }]);
    expect(callsOf(backEnd, "update_source_image_subject_type")).toEqual([]);
  });

  it.each([
    [
      "adds nothing: no chunk write, the nothing-new note, the subject type kept",
      { subject: ["1woman"] },
      [],
      "No new tags to add — your existing results are unchanged.",
    ],
    ["adds one tag", { subject: ["1woman", "smile"] }, [{ id: "s", textEn: "1woman, red dress, smile" }], "Added 1 new tag."],
  ])("appends: %s", async (_name, tags, updates, toast) => {
    chunks = [chunk("s", "SUBJECT", "1woman, red dress,")];
    decompose.mockResolvedValue(decomposeResult(tags));
    await makeQueue().enqueueDecompose({ ...job, mode: "append" });
    expect(callsOf(backEnd, "append_prompt_chunks")).toEqual(updates.length ? [{ sourceImageId: "img", updates, creates: [] }] : []);
    expect(callsOf(backEnd, "save_prompt_chunks")).toEqual([]);
    expect(callsOf(backEnd, "update_source_image_subject_type")).toEqual([]);
    expect(toasts).toEqual([[toast, "info"]]);
  });

  it("says which bound left tags out: a tag too long, and a chunk full of short tags", async () => {
    // A subject chunk with room for ", smile" and no more.
    const filler = Array.from({ length: 655 }, (_, i) => `${"x".repeat(95)}${String(i).padStart(3, "0")}`);
    const full = [...filler, "y".repeat(65_536 - 65_498 - 2 - 7)].join(", ");
    chunks = [chunk("s", "SUBJECT", full)];
    decompose.mockResolvedValue(decomposeResult({ subject: ["smile", "tiny", "bow"], hair_style: ["z".repeat(201), "bob cut"] }));
    await makeQueue().enqueueDecompose({ ...job, mode: "append" });
    expect(toasts.slice(1)).toEqual([
      ["Analysis of img.png: 1 tag was too long to keep and was left out.", "info"],
      ["Analysis of img.png: 2 tags did not fit, as their category is full, and were left out.", "info"],
    ]);
  });

  it("ignores a second request while one runs, and runs one for an image in error", async () => {
    const held = deferred<DecomposeResult>();
    decompose.mockReturnValueOnce(held.promise);
    const queue = makeQueue();
    const first = queue.enqueueDecompose(job);
    await queue.enqueueDecompose(job);
    held.reject(new Error("model answered nonsense"));
    await first;
    expect(decompose).toHaveBeenCalledTimes(1);
    expect(queue.getState().tasks.img).toMatchObject({ status: "error", errorMessage: "model answered nonsense" });
    decompose.mockResolvedValueOnce(decomposeResult({ subject: ["x"] }));
    await queue.enqueueDecompose(job);
    expect(queue.getState().tasks).toEqual({});
  });

  it("stops at a setup problem with its message and no task", async () => {
    backEnd.answers.set("has_api_key", () => false);
    const queue = makeQueue();
    await queue.enqueueDecompose(job);
    expect(queue.getState().tasks).toEqual({});
    expect(toasts).toEqual([["No API key is saved for Google Gemini. Add one in Settings first.", "error"]]);
    expect(decompose).not.toHaveBeenCalled();
  });

  it("ends in the error state, with a toast and a report, when the readiness check itself throws", async () => {
    backEnd.answers.set("has_api_key", () => {
      throw "database error: locked";
    });
    const queue = makeQueue();
    await queue.enqueueDecompose(job);
    expect(queue.getState().tasks.img).toMatchObject({ status: "error" });
    expect(toasts).toHaveLength(1);
    expect(capture).toHaveBeenCalledTimes(1);
  });

  it("fails like a model failure when a chunk write fails after the answer, the usage already recorded", async () => {
    decompose.mockResolvedValue(decomposeResult({ subject: ["x"] }));
    backEnd.answers.set("save_prompt_chunks", () => {
      throw "database error: disk I/O error";
    });
    const queue = makeQueue();
    await queue.enqueueDecompose(job);
    expect(queue.getState().tasks.img).toMatchObject({ status: "error", errorMessage: en.backendErrors.database });
    expect(callsOf(backEnd, "record_token_usage")).toHaveLength(1);
    expect(toasts).toEqual([[`Could not analyse img.png: ${en.backendErrors.database}`, "error"]]);
  });

  it.each([
    [
      "an answer that fails the schema",
      Object.assign(new Error("No object generated: response did not match schema."), { name: "AI_NoObjectGeneratedError" }),
      "Could not analyse sunset.png: the model's answer did not have the expected shape.",
    ],
    [
      "an empty file",
      new DOMException("Cannot create an ImageBitmap from an empty buffer", "InvalidStateError"),
      "Could not analyse sunset.png: its file could not be read as a picture.",
    ],
    [
      "a file that does not decode",
      new DOMException("The source image could not be decoded.", "InvalidStateError"),
      "Could not analyse sunset.png: its file could not be read as a picture.",
    ],
  ])("names the image and says in plain words what happened: %s", async (_case, error, toast) => {
    backEnd.answers.set("get_source_image", () => ({ id: "img", originalName: "sunset.png", subjectType: null }));
    decompose.mockRejectedValue(error);
    const queue = makeQueue();
    await queue.enqueueDecompose(job);
    expect(toasts).toEqual([[toast, "error"]]);
    expect(queue.getState().tasks.img).toMatchObject({
      status: "error",
      errorMessage: toast.replace("Could not analyse sunset.png: ", ""),
    });
  });

  it("shows a wrong key with the connection text and does not report it", async () => {
    decompose.mockRejectedValue(Object.assign(new Error("Unauthorized"), { statusCode: 401 }));
    const queue = makeQueue();
    await queue.enqueueDecompose(job);
    expect(queue.getState().tasks.img).toMatchObject({
      status: "error",
      errorMessage: en.visionErrors.invalidApiKey,
      connectionError: { kind: "auth" },
    });
    expect(toasts).toEqual([["Invalid API Key or unauthorized access.", "error"]]);
    expect(capture).not.toHaveBeenCalled();
  });
});

describe("a batch of analyses", () => {
  // Fifteen pictures imported together are one notice, in the user's language, when the last
  // analysis ends; the one that failed says so itself and is not counted.
  it.each(["en", "ja", "ko"] as const)("says its completion once, when its last analysis ends, in %s", async (language) => {
    const texts = UI_TEXTS[language];
    const last = deferred<DecomposeResult>();
    decompose
      .mockResolvedValueOnce(decomposeResult({ subject: ["cat"] }))
      .mockRejectedValueOnce(new Error("bad answer"))
      .mockResolvedValueOnce(decomposeResult({ subject: ["dog"] }))
      .mockReturnValueOnce(last.promise);
    const queue = makeQueue(texts);
    const runs = ["a", "b", "c", "d"].map((id) => queue.enqueueDecompose({ ...job, sourceImageId: id }));
    await Promise.all(runs.slice(0, 3));
    expect(toasts.filter(([, variant]) => variant === "info")).toEqual([]);
    last.resolve(decomposeResult({ subject: ["bird"] }));
    await runs[3];
    expect(toasts.filter(([, variant]) => variant === "info")).toEqual([
      [interpolate(texts.imageToasts.decomposeCompleteBatch, { count: 3 }), "info"],
    ]);
    expect(toasts.filter(([, variant]) => variant === "error")).toHaveLength(1);
  });

  // An import holds its batch open while its files come in; pictures that fail for one reason
  // then make one notice that counts them, and a lone failure still names its picture.
  it("held open by an import, says each reason once after the release, counting its pictures", async () => {
    const noCredit = () => Object.assign(new Error("Payment Required"), { statusCode: 402 });
    decompose
      .mockRejectedValueOnce(noCredit())
      .mockRejectedValueOnce(noCredit())
      .mockRejectedValueOnce(new Error("the disk is full"))
      .mockRejectedValueOnce(noCredit());
    backEnd.answers.set("get_source_image", (args) => ({ id: args.id, originalName: `${args.id}.png` }));
    const queue = makeQueue();
    const release = queue.holdBatch();
    // The import's files come in one after another: each analysis ends before the next starts.
    for (const id of ["a", "b", "c", "d"]) await queue.enqueueDecompose({ ...job, sourceImageId: id });
    expect(toasts).toEqual([]);
    expect(Object.values(queue.getState().tasks).map((task) => task.status)).toEqual(["error", "error", "error", "error"]);
    release();
    release();
    expect(toasts).toEqual([
      [interpolate(en.visionErrors.batchFailed, { count: "3", reason: en.connectionErrors.billing }), "error"],
      [interpolate(en.visionErrors.imageFailed, { name: "c.png", reason: "the disk is full" }), "error"],
    ]);
  });
});

describe("a model that took too long", () => {
  it("fails the decompose with its text in the task and a toast, reports it, and keeps the chunks", async () => {
    decompose.mockRejectedValue(createModelTimeoutError());
    const queue = makeQueue();
    await queue.enqueueDecompose(job);
    expect(queue.getState().tasks.img).toMatchObject({ status: "error", errorMessage: "The model took too long to answer." });
    expect(toasts).toEqual([["Could not analyse img.png: The model took too long to answer.", "error"]]);
    expect(capture).toHaveBeenCalledTimes(1);
    expect(callsOf(backEnd, "save_prompt_chunks")).toHaveLength(0);
  });

  it("fails a deepen with a toast too, while the user's cancel stays silent", async () => {
    chunks = [chunk("c1", "SUBJECT", "1woman")];
    deepen.mockRejectedValueOnce(createModelTimeoutError());
    const queue = makeQueue();
    await queue.enqueueDeepen({ ...job, category: "SUBJECT" });
    expect(queue.getState().tasks.img).toBeUndefined();
    expect(toasts).toEqual([["Could not analyse img.png: The model took too long to answer.", "error"]]);
    toasts = [];
    deepen.mockRejectedValueOnce(createAbortError());
    await queue.enqueueDeepen({ ...job, category: "SUBJECT" });
    expect(toasts).toEqual([]);
  });
});

describe("cancelling", () => {
  it("during the readiness check ends the analysis silently before its job", async () => {
    const ready = deferred<boolean>();
    backEnd.answers.set("has_api_key", () => ready.promise);
    const queue = makeQueue();
    const run = queue.enqueueDecompose(job);
    queue.cancelAnalysis("img");
    ready.resolve(true);
    await run;
    expect(decompose).not.toHaveBeenCalled();
    expect([queue.getState().tasks, toasts]).toEqual([{}, []]);
  });

  it("all, while one runs and three wait, leaves no task and no toast", async () => {
    decompose.mockImplementation(
      ({ abortSignal }) =>
        new Promise((_resolve, reject) => abortSignal?.addEventListener("abort", () => reject(abortSignal.reason ?? createAbortError()))),
    );
    const queue = makeQueue();
    const runs = ["a", "b", "c", "d"].map((id) => queue.enqueueDecompose({ ...job, sourceImageId: id }));
    await vi.waitFor(() => expect(decompose).toHaveBeenCalledTimes(1));
    expect(Object.values(queue.getState().tasks).map((task) => task.status)).toEqual(["processing", "pending", "pending", "pending"]);
    queue.cancelAllAnalyses();
    await Promise.all(runs);
    expect([queue.getState().tasks, toasts, capture.mock.calls.length]).toEqual([{}, [], 0]);
    expect(callsOf(backEnd, "save_prompt_chunks")).toEqual([]);
  });
});

describe("deepen", () => {
  it("adds the new tags to the category's chunk and names the category", async () => {
    chunks = [chunk("h", "HAIR_STYLE", "long hair")];
    deepen.mockResolvedValue(deepenResult(["long hair", "side part", "wispy bangs"]));
    const queue = makeQueue();
    await queue.enqueueDeepen({ ...job, category: "hair_style" });
    expect(deepen.mock.calls[0][0]).toMatchObject({ category: "hair_style", existingTags: ["long hair"] });
    expect(callsOf(backEnd, "update_prompt_chunk")).toEqual([{ id: "h", textEn: "long hair, side part, wispy bangs" }]);
    expect(callsOf(backEnd, "record_token_usage")[0]).toMatchObject({ log: { feature: "deepen", sourceImageId: "img" } });
    expect(toasts).toEqual([["Added 2 tags to Hair Style", "info"]]);
    expect(queue.getState().lastDecomposedTags).toEqual({ sourceImageId: "img", tags: ["side part", "wispy bangs"] });
  });

  it.each([
    ["a CUSTOM chunk", "CUSTOM", [chunk("c", "CUSTOM", "x")]],
    ["a chunk deleted meanwhile", "HAIR_STYLE", []],
  ])("does nothing, silently, for %s", async (_name, category, existing) => {
    chunks = existing;
    const queue = makeQueue();
    await queue.enqueueDeepen({ ...job, category });
    expect([deepen.mock.calls.length, queue.getState().tasks, toasts]).toEqual([0, {}, []]);
  });

  it("leaves no task when it fails, and says when nothing was new", async () => {
    chunks = [chunk("h", "HAIR_STYLE", "long hair")];
    deepen.mockResolvedValueOnce(deepenResult(["Long Hair"])).mockRejectedValueOnce(new Error("bad answer"));
    const queue = makeQueue();
    await queue.enqueueDeepen({ ...job, category: "HAIR_STYLE" });
    await queue.enqueueDeepen({ ...job, category: "HAIR_STYLE" });
    expect(queue.getState().tasks).toEqual({});
    expect(toasts).toEqual([
      ["No new tags found for Hair Style", "info"],
      ["Could not analyse img.png: bad answer", "error"],
    ]);
  });
});

describe("tags too long to keep", () => {
  const over = "x".repeat(201);

  it.each([
    [
      "a decompose",
      () => makeQueue().enqueueDecompose(job),
      () => decompose.mockResolvedValue(decomposeResult({ subject: ["1woman", over, `${over}y`] })),
      ["Decompose complete", "Analysis of img.png: 2 tags were too long to keep and were left out."],
    ],
    [
      "an append",
      () => makeQueue().enqueueDecompose({ ...job, mode: "append" }),
      () => decompose.mockResolvedValue(decomposeResult({ subject: ["1woman", "smile", over] })),
      ["Added 1 new tag.", "Analysis of img.png: 1 tag was too long to keep and was left out."],
    ],
    [
      "a deepen",
      () => makeQueue().enqueueDeepen({ ...job, category: "SUBJECT" }),
      () => deepen.mockResolvedValue(deepenResult([over, "smile"])),
      ["Added 1 tag to Subject", "Analysis of img.png: 1 tag was too long to keep and was left out."],
    ],
  ])("are left out of %s, and a note after its outcome names the image and their number", async (_name, run, answer, said) => {
    chunks = [chunk("s", "SUBJECT", "1woman")];
    answer();
    await run();
    expect(toasts).toEqual(said.map((message) => [message, "info"]));
    const written = JSON.stringify([
      ...callsOf(backEnd, "save_prompt_chunks"),
      ...callsOf(backEnd, "append_prompt_chunks"),
      ...callsOf(backEnd, "update_prompt_chunk"),
    ]);
    expect(written).toContain("1woman");
    expect(written).not.toContain(over);
  });
});

describe("unsupported local models", () => {
  it("open the dialog, not a toast, and not again within a minute of its dismissal", async () => {
    backEnd.settings.set("ollama_model", "qwen2.5vl");
    decompose.mockRejectedValue(new Error("unable to load model: /models/blob"));
    const queue = makeQueue();
    const ollama = { ...job, provider: "ollama" };
    await queue.enqueueDecompose(ollama);
    expect(queue.getState().unsupportedModelDialogOpen).toBe(true);
    queue.dismissUnsupportedModelDialog();
    await queue.enqueueDecompose(ollama);
    await queue.enqueueDecompose(ollama);
    expect(queue.getState().unsupportedModelDialogOpen).toBe(false);
    expect(queue.getState().tasks.img).toMatchObject({ status: "error", errorMessage: en.visionErrors.unsupportedModel });
    clock += 60_000;
    await queue.enqueueDecompose(ollama);
    expect(queue.getState().unsupportedModelDialogOpen).toBe(true);
    expect([toasts, capture.mock.calls.length]).toEqual([[], 0]);
  });
});
