import { describe, expect, it } from "vitest";
import { UI_TEXTS } from "../../i18n/allTexts";
import { HttpStatusError, markAllModelsBusy } from "../../ipc/errorTexts";
import { connectionErrorText, connectionTestFailure } from "./errorMessages";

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
