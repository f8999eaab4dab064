import { screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import type { TagTranslationStatusRow } from "../../ipc";
import { installFakeBackEnd } from "../../testing/fakeBackEnd";
import { renderInApp } from "../../testing/renderInApp";
import { BackgroundTranslationContext, TagTranslationsContext } from "../queries";
import { INITIAL_TRANSLATION_STATE, type BackgroundTranslationState } from "../translationQueue";
import { TranslationStatusList } from "./TranslationStatusList";

// Two pages and a search, each waiting on a render; a busy machine takes its time.

const row = (index: number): TagTranslationStatusRow => ({
  tagKey: `tag ${index}`,
  tagEn: `tag ${index}`,
  translatedText: null,
  source: null,
  status: "pending",
  previousText: null,
});

beforeEach(() => {
  engineState = INITIAL_TRANSLATION_STATE;
  const backEnd = installFakeBackEnd();
  // 120 tags whatever the search: the page alone decides what shows.
  backEnd.answers.set("list_tag_translation_status", (args) => {
    const offset = args.offset as number;
    return { rows: Array.from({ length: Math.max(0, Math.min(50, 120 - offset)) }, (_, i) => row(offset + i)), total: 120 };
  });
});

let engineState: BackgroundTranslationState = INITIAL_TRANSLATION_STATE;

function Engine({ children }: { children: ReactNode }) {
  const noop = () => {};
  return (
    <BackgroundTranslationContext.Provider value={{ state: engineState, pause: noop, resume: noop, refresh: noop, retryFailed: noop }}>
      <TagTranslationsContext.Provider
        value={{
          translations: new Map(),
          reconcileTranslations: async () => {},
          saveManualTranslation: async () => {},
          resetTranslation: async () => {},
          revertManualTranslation: async () => null,
        }}
      >
        {children}
      </TagTranslationsContext.Provider>
    </BackgroundTranslationContext.Provider>
  );
}

describe("the translation status list", () => {
  it.each([
    ["a new word", "tag"],
    ["a space that leaves the trimmed search as it was", " "],
  ])("goes back to the first page after %s typed into the search", async (_, typed) => {
    renderInApp(<TranslationStatusList language="ko" />, { wrapper: Engine });
    const user = userEvent.setup();
    await screen.findByText("1–50 of 120");
    await user.click(screen.getByRole("button", { name: "Next" }));
    await screen.findByText("51–100 of 120");
    await user.type(screen.getByRole("searchbox"), typed);
    await screen.findByText("1–50 of 120");
  });

  it("shows a tag the engine gave up on as failed, not as waiting", async () => {
    engineState = { ...INITIAL_TRANSLATION_STATE, status: "completed", failedCount: 1, givenUp: ["tag 1"] };
    renderInApp(<TranslationStatusList language="ko" />, { wrapper: Engine });
    const given = await screen.findByRole("row", { name: /^tag 1 / });
    expect(given.textContent).toContain("Failed");
    expect(given.textContent).not.toContain("Waiting");
    expect(screen.getByRole("row", { name: /^tag 2 / }).textContent).toContain("Waiting");
  });

  it("refuses to save a typed translation longer than a tag may be, and says why", async () => {
    renderInApp(<TranslationStatusList language="ko" />, { wrapper: Engine });
    const user = userEvent.setup();
    const row = await screen.findByRole("row", { name: /^tag 1 / });
    await user.click(within(row).getByRole("button", { name: "Edit" }));
    const field = screen.getByRole("textbox", { name: "Edit the translation of tag 1" });
    await user.click(field);
    await user.paste("미".repeat(201));
    expect(screen.getByRole("alert").textContent).toBe("A translation can be at most 200 characters.");
    expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", true);
    await user.keyboard("{Backspace}");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", false);
  });
});
