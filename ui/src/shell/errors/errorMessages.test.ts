import { describe, expect, it } from "vitest";
import { UI_TEXTS } from "../../i18n/allTexts";
import { HttpStatusError, markAllModelsBusy } from "../../ipc/errorTexts";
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
    ["another back-end text is shown as it is", new Error("not found: template 7"), "Couldn't move.", "not found: template 7"],
    ["an empty message gives the action", new Error(""), "Couldn't move.", "Couldn't move."],
    ["no message and no action gives the generic sentence", { code: 7 }, undefined, en.backendErrors.generic],
  ])("%s", (_name, error, action, shown) => {
    expect(failureMessage(en, error, action)).toBe(shown);
  });

  it("joins the action and the reason as the language writes them", () => {
    const shown = failureMessage(ja, new Error("migration error: step 3"), ja.promptTemplates.saveFailed);
    expect(shown).toBe(`${ja.promptTemplates.saveFailed}${ja.backendErrors.migration}`);
    expect(shown).not.toContain("migration error");
  });
});
