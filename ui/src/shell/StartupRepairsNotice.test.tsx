import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { I18nProvider, loadUiTexts } from "../i18n";
import { UI_LANGUAGE_STORAGE_KEY } from "../i18n/languages";
import type { StartupRepairs } from "../ipc/bindings";
import { setTransport } from "../ipc/transport";
import { callsOf, installFakeBackEnd, type FakeBackEnd } from "../testing/fakeBackEnd";
import { StartupRepairsNotice } from "./StartupRepairsNotice";

let backEnd: FakeBackEnd;
beforeEach(() => {
  localStorage.clear();
  backEnd = installFakeBackEnd();
});
afterEach(() => setTransport(null));

const FOLDER = "/home/ada/.local/share/com.quillnook.app/images";

function tellOnce(repairs: StartupRepairs) {
  let told = false;
  backEnd.answers.set("take_startup_repairs", () => {
    if (told) return null;
    told = true;
    return repairs;
  });
}

function renderNotice() {
  return render(
    <StrictMode>
      <I18nProvider>
        <StartupRepairsNotice />
      </I18nProvider>
    </StrictMode>,
  );
}

describe("the notice of what the start-up mended", () => {
  it.each<[string, StartupRepairs, string, string[]]>([
    [
      "one picture kept",
      { keptPictures: 1, picturesFolder: FOLDER, textIndexRebuilt: false },
      "en",
      [
        `1 picture in the library's folder had lost its entry in the library. It was kept as it is, in ${FOLDER}; import it again to see it in the vault.`,
      ],
    ],
    [
      "pictures kept and the index rebuilt",
      { keptPictures: 1234, picturesFolder: FOLDER, textIndexRebuilt: true },
      "en",
      [
        `1,234 pictures in the library's folder had lost their entries in the library. They were kept as they are, in ${FOLDER}; import them again to see them in the vault.`,
        "The text search index was damaged and has been rebuilt from your prompt chunks.",
      ],
    ],
    [
      "the index rebuilt, in Spanish",
      { keptPictures: 0, picturesFolder: "", textIndexRebuilt: true },
      "es",
      ["El índice de búsqueda de texto estaba dañado y se reconstruyó a partir de tus fragmentos de prompt."],
    ],
    [
      "pictures kept, in Japanese",
      { keptPictures: 2, picturesFolder: FOLDER, textIndexRebuilt: false },
      "ja",
      [
        `ライブラリのフォルダーにある画像 2 枚が、ライブラリの項目を失っていました。画像は ${FOLDER} にそのまま残してあります。保管庫に表示するには、もう一度インポートしてください。`,
      ],
    ],
  ])("%s: says it in the user's language, asked once, until closed", async (_name, repairs, language, lines) => {
    localStorage.setItem(UI_LANGUAGE_STORAGE_KEY, language);
    await act(() => loadUiTexts(language as "en"));
    tellOnce(repairs);
    const user = userEvent.setup();
    renderNotice();
    const dialog = await screen.findByRole("dialog");
    const paragraphs = within(dialog)
      .getAllByText((_content, element) => element?.tagName === "P")
      .map((p) => p.textContent);
    expect(paragraphs).toEqual(lines);
    expect(callsOf(backEnd, "take_startup_repairs")).toHaveLength(1);
    await user.click(within(dialog).getByRole("button"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows nothing when the start-up mended nothing", async () => {
    renderNotice();
    await backEnd.settled();
    expect(callsOf(backEnd, "take_startup_repairs")).toHaveLength(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
