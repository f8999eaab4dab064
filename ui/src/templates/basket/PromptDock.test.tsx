import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { UI_TEXTS } from "../../i18n/allTexts";
import type { PromptTemplate } from "../../ipc";
import { OverlayFocusProvider } from "../../shell";
import { callsOf, installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { renderInApp } from "../../testing/renderInApp";
import { PromptDock } from "./PromptDock";
import { PromptBasketProvider, usePromptBasket, type PromptBasket } from "./promptBasketContext";

let backEnd: FakeBackEnd;
let templates: PromptTemplate[];

beforeEach(() => {
  localStorage.clear();
  templates = [];
  backEnd = installFakeBackEnd();
  backEnd.answers.set("list_prompt_templates", () => templates);
  backEnd.answers.set("list_template_folders", () => []);
});

const template = (title: string, tags: string[], variables: string[]): PromptTemplate => ({
  id: `t-${title}`,
  title,
  description: null,
  tags: tags.map((text) => ({ text, category: null, translation: null })),
  variables,
  folderId: null,
  personaId: null,
  createdAt: "2025-03-03 09:05:07",
  updatedAt: "2025-03-03 09:05:07",
  localUpdatedAt: "2025-03-03 09:05:07",
  isDeleted: false,
});

/** The dock in its providers, with the basket in reach of the test. */
function renderDock() {
  const basket: { current: PromptBasket | null } = { current: null };
  function Spy() {
    basket.current = usePromptBasket();
    return null;
  }
  const wrapper = ({ children }: { children: ReactNode }) => (
    <OverlayFocusProvider>
      <PromptBasketProvider>
        <Spy />
        {children}
      </PromptBasketProvider>
    </OverlayFocusProvider>
  );
  renderInApp(<PromptDock />, { wrapper });
  return () => basket.current!;
}

const dockRegion = () => screen.getByRole("region", { name: "Prompt Basket", hidden: true });
const output = () => within(dockRegion()).getByTestId("prompt-output").textContent;

// Names every plain object answers through its prototype; a slot may be named after any of them.
const BUILT_IN_NAMES = ["constructor", "toString", "valueOf", "__proto__", "hasOwnProperty"];

describe("slot names that are members of every object", () => {
  it.each(BUILT_IN_NAMES)("{%s} typed into the dock is an unfilled slot until the bar fills it", async (name) => {
    const basket = renderDock();
    const user = userEvent.setup({ delay: null });
    await user.click(within(dockRegion()).getByRole("button", { name: "+ Variable" }));
    const draft = within(dockRegion()).getByRole("textbox", { name: "Tag text" });
    await user.clear(draft);
    await user.type(draft, `{{${name}}{Enter}`);
    expect(basket().compiledPrompt).toBe(`{${name}}`);
    expect(output()).toBe(`{${name}}`);

    const value = within(dockRegion()).getByRole("textbox", { name: `Value for {${name}}` });
    expect((value as HTMLInputElement).value).toBe("");
    await user.type(value, "baby dragon");
    expect(basket().compiledPrompt).toBe("baby dragon");
    await waitFor(() => expect(output()).toBe("baby dragon"));
    expect(within(dockRegion()).getByRole("button", { name: `{${name}}: baby dragon` })).toBeTruthy();
  });

  it.each(BUILT_IN_NAMES)("{%s} loaded from a template goes through the fill dialog into the basket", async (name) => {
    templates = [template(`with ${name}`, [`{${name}}`, `portrait of {${name}}`], [name])];
    const basket = renderDock();
    const user = userEvent.setup({ delay: null });
    await user.click(within(dockRegion()).getByRole("button", { name: "Load" }));
    await user.click(await screen.findByRole("button", { name: new RegExp(`with ${name}`) }));
    const dialog = await screen.findByRole("dialog", { name: `Fill in variables — with ${name}` });
    const field = within(dialog).getByPlaceholderText("e.g. baby dragon") as HTMLInputElement;
    expect(field.value).toBe("");
    await user.type(field, "dragon");
    await user.click(within(dialog).getByRole("button", { name: "Add to Basket" }));

    expect(basket().items.map((item) => item.text)).toEqual([`{${name}}`, "portrait of dragon"]);
    expect(Object.hasOwn(basket().variableValues, name)).toBe(true);
    expect(basket().compiledPrompt).toBe("dragon, portrait of dragon");
    await waitFor(() => expect(output()).toBe("dragon,portrait of dragon"));
  });

  it.each(BUILT_IN_NAMES)("{%s} loaded with its variable names kept stays unfilled", async (name) => {
    templates = [template(`keep ${name}`, [`{${name}}`], [name])];
    const basket = renderDock();
    const user = userEvent.setup({ delay: null });
    await user.click(within(dockRegion()).getByRole("button", { name: "Load" }));
    await user.click(await screen.findByRole("button", { name: new RegExp(`keep ${name}`) }));
    const dialog = await screen.findByRole("dialog", { name: `Fill in variables — keep ${name}` });
    await user.click(within(dialog).getByRole("button", { name: "Keep Variable Names" }));
    expect(basket().compiledPrompt).toBe(`{${name}}`);
    expect(output()).toBe(`{${name}}`);
    act(() => basket().setVariableValue(name, "  calm "));
    expect(basket().compiledPrompt).toBe("calm");
  });
});

describe("the dock's popovers", () => {
  it("ask for the template and folder lists only once opened", async () => {
    templates = [template("recent", ["cat"], [])];
    const basket = renderDock();
    act(() => {
      basket().addTag("cat");
    });
    // Mounting runs every effect before render returns: a closed popover has fetched nothing.
    expect(callsOf(backEnd, "list_prompt_templates")).toHaveLength(0);
    expect(callsOf(backEnd, "list_template_folders")).toHaveLength(0);
    expect(callsOf(backEnd, "list_personas")).toHaveLength(0);

    const user = userEvent.setup();
    await user.click(within(dockRegion()).getByRole("button", { name: "Load" }));
    await screen.findByRole("button", { name: /recent/ });
    expect(callsOf(backEnd, "list_prompt_templates")).toHaveLength(1);
    expect(callsOf(backEnd, "list_template_folders")).toHaveLength(0);

    await user.click(within(dockRegion()).getByRole("button", { name: "Save" }));
    await screen.findByRole("dialog", { name: "Save as Template" });
    await waitFor(() => expect(callsOf(backEnd, "list_template_folders")).toHaveLength(1));
  });

  it("hang 6 px under their anchor, at most the room below it less 6 + 8 px high", async () => {
    renderDock();
    const anchor = within(dockRegion()).getByRole("button", { name: "Load" });
    anchor.getBoundingClientRect = () => DOMRect.fromRect({ x: 500, y: 100, width: 40, height: 20 });
    await userEvent.setup({ delay: null }).click(anchor);
    const popover = await screen.findByRole("dialog", { name: "Load Template" });
    const room = window.innerHeight - 120;
    expect([popover.style.top, popover.style.maxHeight]).toEqual(["126px", `${room - 14}px`]);
  });
});

describe("moving the floating dock", () => {
  it.each([
    ["on the title", () => screen.getByRole("button", { name: /^Prompt Basket/, hidden: true })],
    ["off the title", () => document.body],
  ])("after a move released %s, the next click on the title minimises the dock", (_, releaseTarget) => {
    localStorage.setItem("promptDockMode", "floating");
    const basket = renderDock();
    const title = within(dockRegion()).getByRole("button", { name: /^Prompt Basket/ });
    fireEvent.pointerDown(title, { button: 0, clientX: 100, clientY: 100 });
    fireEvent.pointerMove(window, { clientX: 140, clientY: 60 });
    const target = releaseTarget();
    fireEvent.pointerUp(target, { clientX: 140, clientY: 60 });
    // The click that ends a move on the title is the move's own, not a minimise.
    if (target === title) fireEvent.click(title);
    expect(basket().isOpen).toBe(true);
    expect(JSON.parse(localStorage.getItem("promptDockFloatingPosition")!)).toEqual({ left: 40, top: 0 });

    fireEvent.click(title);
    expect(basket().isOpen).toBe(false);
  });
});

describe("the dock's category rows", () => {
  it.each(["en", "ja", "ko"] as const)(
    "name each row in %s by its short label and its full label, the uncategorised one as Custom",
    (language) => {
      const t = UI_TEXTS[language];
      localStorage.setItem("uiLanguage", language);
      const basket = renderDock();
      act(() => {
        basket().addTag("portrait", "SUBJECT");
        basket().addTag("smile");
      });
      const labels = [...document.querySelectorAll(".prompt-dock .category-row-label")].map((label) => [
        label.textContent,
        label.getAttribute("title"),
      ]);
      const full = (english: string, translated: string) => (language === "en" ? english : `${english} · ${translated}`);
      expect(labels).toEqual([
        [t.categoryShortLabels.subject, full("Subject", t.categories.subject)],
        [t.categoryShortLabels.custom, full("Custom", t.categories.custom)],
      ]);
    },
  );
});
