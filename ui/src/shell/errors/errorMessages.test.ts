import { describe, expect, it } from "vitest";
import { UI_TEXTS } from "../../i18n/allTexts";
import { HttpStatusError, markAllModelsBusy } from "../../ipc/errorTexts";
import { setSecureStorageStatus } from "../../ipc/secureStorage";
import { connectionErrorText, connectionTestFailure, failureMessage } from "./errorMessages";

function busy(error: Error): Error {
  markAllModelsBusy(error);
  return error;
}

describe("connectionTestFailure", () => {
  it("answers the kind other with the failure's text when no kind applies", () => {
    expect(connectionTestFailure(new HttpStatusError(500, "Internal error"))).toEqual({
      status: "error",
      kind: "other",
      detail: "Internal error",
    });
  });

  it.each([
    ["a 401 is auth", Object.assign(new Error("whatever"), { statusCode: 401 }), "auth"],
    ["a failed fetch without status is network", new TypeError("Failed to fetch"), "network"],
    ["a busy-marked 429 is allModelsBusy", busy(new HttpStatusError(429, "HTTP 429")), "allModelsBusy"],
  ])("answers the classified kind: %s", (_name, failure, kind) => {
    expect(connectionTestFailure(failure)).toMatchObject({ status: "error", kind });
  });

  it("redacts the detail of an unclassified failure", () => {
    expect(connectionTestFailure(new Error("cannot read /home/ann/keys.txt")).detail).toBe("cannot read <path>");
  });
});

describe("connectionErrorText", () => {
  it.each(Object.entries(UI_TEXTS))("gives the %s sentence of a kind, and the generic one for other", (_code, texts) => {
    expect(connectionErrorText(texts, "rateLimited")).toBe(texts.connectionErrors.rateLimited);
    expect(connectionErrorText(texts, "other")).toBe(texts.connectionErrors.failed);
  });
});

describe("failureMessage", () => {
  const { en, ja } = UI_TEXTS;

  it.each([
    ["an infrastructure failure reads as its kind", new Error("database error: disk I/O error"), undefined, en.backendErrors.database],
    [
      "with an action, the action comes first",
      new Error("io error: permission denied"),
      "Couldn't save the file.",
      `Couldn't save the file. ${en.backendErrors.io}`,
    ],
    ["every prefix has its sentence", "background task error: join", undefined, en.backendErrors.backgroundTask],
    ["an error-like record counts by its message", { message: "database pool error: timed out" }, undefined, en.backendErrors.databasePool],
    [
      "a missing item reads as its kind, naming the item",
      new Error("not found: template 7"),
      "Couldn't move.",
      `Couldn't move. ${en.backendErrors.notFound} (template 7)`,
    ],
    [
      "a refused input reads as its kind with the reason",
      "invalid input: tag is empty",
      undefined,
      `${en.backendErrors.invalidInput} (tag is empty)`,
    ],
    ["a refused input with no reason reads as its kind alone", "invalid input: ", undefined, en.backendErrors.invalidInput],
    [
      "a page-side text is shown as it is",
      new Error("The model took too long to answer."),
      undefined,
      "The model took too long to answer.",
    ],
    ["an empty message gives the action", new Error(""), "Couldn't move.", "Couldn't move."],
    ["no message and no action gives the generic sentence", { code: 7 }, undefined, en.backendErrors.generic],
  ])("%s", (_name, error, action, shown) => {
    expect(failureMessage(en, error, action)).toBe(shown);
  });

  // The import's refusal of a file that is no picture, as each language says it: the file named,
  // the back end's prefix and its decoder's words gone.
  it.each([
    ["en", "“notes.png” isn't a PNG, JPEG or WebP picture that can be read."],
    ["ja", "「notes.png」は読み込める PNG・JPEG・WebP 画像ではありません。"],
    ["ko", "“notes.png” 파일은 읽을 수 있는 PNG, JPEG, WebP 이미지가 아닙니다."],
  ] as const)("names the file that is no image in %s", (language, shown) => {
    const error = new Error('invalid input: "notes.png" is not an image: its contents are not a PNG, JPEG or WebP picture');
    expect(failureMessage(UI_TEXTS[language], error)).toBe(shown);
  });

  it("says what to install when the desktop has no keyring, and the usual sentence otherwise", () => {
    const error = new Error("secure storage error: The name org.freedesktop.secrets was not provided by any .service files");
    setSecureStorageStatus("unlocked");
    expect(failureMessage(en, error)).toBe(en.backendErrors.secureStorage);
    setSecureStorageStatus("unavailable");
    try {
      for (const texts of [en, ja, UI_TEXTS.ko]) {
        expect(failureMessage(texts, error)).toBe(texts.secureStorage.missing);
        expect(texts.secureStorage.missing).toMatch(/GNOME Keyring.*KWallet/);
      }
    } finally {
      setSecureStorageStatus("unknown");
    }
  });

  it("joins the action and the reason as the language writes them", () => {
    const shown = failureMessage(ja, new Error("migration error: step 3"), ja.promptTemplates.saveFailed);
    expect(shown).toBe(`${ja.promptTemplates.saveFailed}${ja.backendErrors.migration}`);
    expect(shown).not.toContain("migration error");
  });
});
