import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { beforeEach, describe, it } from "vitest";
import type { TagTranslationStatusRow } from "../../ipc";
import { installFakeBackEnd } from "../../testing/fakeBackEnd";
import { renderInApp } from "../../testing/renderInApp";
import { BackgroundTranslationContext, TagTranslationsContext } from "../queries";
import { INITIAL_TRANSLATION_STATE } from "../translationQueue";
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
  const backEnd = installFakeBackEnd();
  // 120 tags whatever the search: the page alone decides what shows.
  backEnd.answers.set("list_tag_translation_status", (args) => {
    const offset = args.offset as number;
    return { rows: Array.from({ length: Math.max(0, Math.min(50, 120 - offset)) }, (_, i) => row(offset + i)), total: 120 };
  });
});

function Engine({ children }: { children: ReactNode }) {
  const noop = () => {};
  return (
    <BackgroundTranslationContext.Provider
      value={{ state: INITIAL_TRANSLATION_STATE, pause: noop, resume: noop, refresh: noop, retryFailed: noop }}
    >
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
});
