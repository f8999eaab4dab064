import { act, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useI18n } from "../../i18n";
import { setTransport } from "../../ipc/transport";
import { installFakeBackEnd } from "../../testing/fakeBackEnd";
import { renderInApp } from "../../testing/renderInApp";
import { TAG_TRANSLATION_LANGUAGE_TARGET, type SettingsTarget } from "../navigation";
import { SettingsScreen } from "./SettingsScreen";

beforeEach(() => {
  localStorage.clear();
  installFakeBackEnd();
});
afterEach(() => setTransport(null));

let switchLanguage: (language: "en" | "ja") => void = () => {};
function LanguageHandle() {
  switchLanguage = useI18n().setLocale;
  return null;
}

function renderScreen(target?: SettingsTarget) {
  const view = (next?: SettingsTarget) => (
    <>
      <LanguageHandle />
      <SettingsScreen target={next} />
      <input id="elsewhere" />
    </>
  );
  const result = renderInApp(view(target));
  return { show: (next?: SettingsTarget) => result.rerender(view(next)) };
}

const marked = () => {
  const nav = document.querySelector(".settings-nav")!;
  return {
    rows: Array.from(nav.querySelectorAll('[data-active="true"]')).map((row) => row.textContent),
    group: nav.querySelector(".settings-nav-group-row")!.getAttribute("data-current-group"),
  };
};

describe("the settings screen", () => {
  it("opens at General, or at the target's page", () => {
    const { show } = renderScreen();
    expect(marked()).toEqual({ rows: ["General"], group: "false" });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("General");
    show({ category: "ai-providers", aiSubTab: "providers" });
    expect(marked()).toEqual({ rows: ["Vision Providers"], group: "true" });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Vision Providers");
  });

  it("follows clicks on categories and sub-rows by their rules", async () => {
    const user = userEvent.setup();
    renderScreen({ category: "sync" });
    await user.click(screen.getByRole("button", { name: "Analysis Behavior" }));
    expect(marked().rows).toEqual(["Analysis Behavior"]);
    await user.click(screen.getByRole("button", { name: "Background Translation" }));
    await user.click(screen.getByRole("button", { name: "AI Settings" }));
    expect(marked().rows).toEqual(["Background Translation"]);
    await user.click(screen.getByRole("button", { name: "General" }));
    await user.click(screen.getByRole("button", { name: "AI Settings" }));
    expect(marked().rows).toEqual(["Vision Providers"]);
    await user.click(screen.getByRole("button", { name: "Analysis & Usage" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Analysis & Usage");
  });

  it("keeps its page for an absent target and applies every new target record, equal or not", async () => {
    const user = userEvent.setup();
    const target: SettingsTarget = { category: "sync" };
    const { show } = renderScreen(target);
    await user.click(screen.getByRole("button", { name: "General" }));
    show(target);
    show(undefined);
    expect(marked().rows).toEqual(["General"]);
    show({ ...target });
    expect(marked().rows).toEqual(["Sync"]);
  });

  it("focuses the target's element once, and drops a focus id that names nothing", async () => {
    const scrolls: unknown[] = [];
    Element.prototype.scrollIntoView = function (options) {
      scrolls.push([(this as Element).id, options]);
    };
    const user = userEvent.setup();
    const { show } = renderScreen();
    show({ category: "general", focusId: "elsewhere" });
    expect(document.activeElement?.id).toBe("elsewhere");
    expect(scrolls).toEqual([["elsewhere", { block: "nearest", inline: "nearest" }]]);
    (document.activeElement as HTMLElement).blur();
    await user.click(screen.getByRole("button", { name: "Sync" }));
    expect(document.activeElement?.id).not.toBe("elsewhere");

    show({ ...TAG_TRANSLATION_LANGUAGE_TARGET });
    expect(marked().rows).toEqual(["Tag Translation"]);
    // The selector comes with the translation page; a later element of that id is not sought.
    const late = document.createElement("button");
    late.id = "tag-translation-language";
    document.body.appendChild(late);
    await user.click(screen.getByRole("button", { name: "Vision Providers" }));
    expect(document.activeElement).not.toBe(late);
    late.remove();
  });

  it("relabels at once when the language changes, keeping the page", () => {
    renderScreen({ category: "ai-providers", aiSubTab: "translation" });
    act(() => switchLanguage("ja"));
    expect(marked().rows).toHaveLength(1);
    expect(marked().rows[0]).not.toBe("Tag Translation");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(marked().rows[0]);
  });
});
