import { screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { renderInApp } from "../../testing/renderInApp";
import { INITIAL_TRANSLATION_STATE, type BackgroundTranslationState } from "../translationQueue";
import { BackgroundStatusPanel } from "./BackgroundStatusPanel";

const panel = (state: Partial<BackgroundTranslationState>) =>
  renderInApp(
    <BackgroundStatusPanel
      engine={{ state: { ...INITIAL_TRANSLATION_STATE, ...state }, pause() {}, resume() {}, refresh() {}, retryFailed() {} }}
      language="ko"
    />,
  );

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
});
