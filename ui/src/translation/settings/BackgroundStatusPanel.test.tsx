import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { interpolate } from "../../i18n";
import { UI_TEXTS } from "../../i18n/allTexts";
import { registerUiTexts } from "../../i18n/uiTexts";
import { renderInApp } from "../../testing/renderInApp";
import { INITIAL_TRANSLATION_STATE, type BackgroundTranslationState } from "../translationQueue";
import { BackgroundStatusPanel } from "./BackgroundStatusPanel";

const panel = (state: Partial<BackgroundTranslationState>, onOpenSettings?: () => void) =>
  renderInApp(
    <BackgroundStatusPanel
      engine={{ state: { ...INITIAL_TRANSLATION_STATE, ...state }, pause() {}, resume() {}, refresh() {}, retryFailed() {} }}
      language="ko"
      onOpenSettings={onOpenSettings}
    />,
  );

afterEach(() => localStorage.removeItem("uiLanguage"));

describe("the background translation status panel", () => {
  it("says why the latest translations were not stored, next to the tags given up", () => {
    panel({ status: "completed", failedCount: 3, lastError: "database error: database or disk is full" });
    expect(screen.getByRole("alert").textContent).toBe("Couldn't save the latest translations: database error: database or disk is full");
    expect(screen.getByText("3 tags could not be translated after several attempts.")).toBeTruthy();
  });

  it.each([
    [
      "a store that refused every save",
      "database error: database or disk is full",
      "Stopped: 3 of 3 tags were given up because their translations could not be saved; 0 translated.",
    ],
    [null, null, "Stopped: the model gave no translation for 3 of 4 tags after several attempts; 1 translated."],
  ])("never reads a run that gave up tags as done: %s", (_, lastError, text) => {
    panel({ status: "completed", failedCount: 3, completedCount: lastError ? 0 : 1, lastError });
    expect(screen.queryByText("Done")).toBeNull();
    expect(screen.getByText("Stopped")).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    const bar = screen.getByRole("progressbar");
    expect(bar.getAttribute("aria-valuenow")).toBe(lastError ? "0" : "25");
    expect(bar.getAttribute("data-tone")).toBeNull();
  });

  it("shows no failure while the store takes every batch", () => {
    panel({ status: "running", completedCount: 4, pendingCount: 4 });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  // A server that answers but refuses is not waited for: the panel says why and what to fix, in
  // the user's language, with the way to the settings; waiting stays for one that does not answer.
  describe.each(Object.keys(UI_TEXTS) as (keyof typeof UI_TEXTS)[])("in %s", (language) => {
    const t = UI_TEXTS[language].translationSettings.backgroundStatus;
    it.each([
      ["key", t.refusedKey],
      ["credit", t.refusedCredit],
      ["notApi", t.refusedNotApi],
      ["model", interpolate(t.refusedModel, { model: "qwen2.5:3b" })],
    ] as const)("says a refusal for %s and opens the settings", async (reason, text) => {
      registerUiTexts(language, UI_TEXTS[language]);
      localStorage.setItem("uiLanguage", language);
      let opened = 0;
      panel({ status: "idle", pendingCount: 5, refusal: { reason, model: "qwen2.5:3b" } }, () => (opened += 1));
      expect(screen.getByText(t.refusedBadge)).toBeTruthy();
      expect(screen.getByText(text)).toBeTruthy();
      expect(screen.queryByText(t.waitingForModel)).toBeNull();
      await userEvent.click(screen.getByRole("button", { name: t.openTranslationSettings }));
      expect(opened).toBe(1);
    });
  });

  it("keeps waiting for a server that does not answer", () => {
    panel({ status: "idle", pendingCount: 5, refusal: null });
    expect(screen.getByText("Waiting for model")).toBeTruthy();
    expect(screen.getByText("Translation starts automatically once the translation model is reachable.")).toBeTruthy();
  });
});
