import { describe, expect, it } from "vitest";
import { UI_TEXTS } from "../i18n";
import { HttpStatusError } from "../ipc/errorTexts";
import { connectionErrorText, connectionTestFailure } from "./errorMessages";

describe("connectionTestFailure", () => {
  it("answers the kind other with the failure's text when no kind applies", () => {
    expect(connectionTestFailure(new HttpStatusError(500, "Internal error"))).toEqual({
      status: "error",
      kind: "other",
      detail: "Internal error",
    });
  });
});

describe("connectionErrorText", () => {
  it.each(Object.entries(UI_TEXTS))("gives the %s sentence of a kind, and the generic one for other", (_code, texts) => {
    expect(connectionErrorText(texts, "rateLimited")).toBe(texts.connectionErrors.rateLimited);
    expect(connectionErrorText(texts, "other")).toBe(texts.connectionErrors.failed);
  });
});
