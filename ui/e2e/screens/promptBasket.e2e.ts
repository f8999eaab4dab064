// The prompt basket and dock, and the template editor, in Chromium against quillnook-devserver:
// tags from the tag cloud's basket halves, the compiled prompt on the clipboard, Clear and Undo,
// variables, the dock's placements, Quick Save; then the editor's rows, paste, drag, title,
// loading into the basket and delete.
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { invokeCommand, useAppPage, type Envelope } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import type { Devserver } from "../support/devserver";
import { insertImageRows, sql } from "../support/libraryFixture";
import { animationsDone, quiet, settle, toast } from "../support/ui";

async function ok<T>(server: Devserver, command: string, args: object = {}): Promise<T> {
  const envelope: Envelope = await invokeCommand(server, command, args);
  if (envelope.status !== "ok") throw new Error(`${command}: ${envelope.error}`);
  return envelope.data as T;
}

interface StoredTemplate {
  id: string;
  title: string;
  tags: { text: string; category: string | null }[];
  variables: string[];
}

const templates = (server: Devserver) => ok<StoredTemplate[]>(server, "list_prompt_templates");

async function seedChunks(server: Devserver) {
  const [imageId] = insertImageRows(server, 1);
  await ok(server, "save_prompt_chunks", {
    sourceImageId: imageId,
    chunks: [
      ["SUBJECT", "portrait"],
      ["HAIR_STYLE", "red hair"],
      ["LIGHTING_COLOR", "soft light"],
      ["FACIAL_FEATURES", "blue eyes"],
    ].map(([category, textEn]) => ({ category, textEn, confidence: 1 })),
  });
}

function dock(page: Page) {
  const root = page.getByRole("region", { name: "Prompt Basket" });
  return {
    root,
    /** The compiled entries as shown, without the translations under them. */
    output: () =>
      root
        .getByTestId("prompt-output")
        .evaluate((list) => [...list.children].map((entry) => entry.firstElementChild?.textContent).join("")),
    button: (name: string) => root.getByRole("button", { name, exact: true }),
    reserved: () =>
      page.evaluate(() => {
        const style = document.documentElement.style;
        return [style.getPropertyValue("--prompt-dock-reserved-width"), style.getPropertyValue("--prompt-dock-reserved-height")];
      }),
  };
}

const cloudHalf = (page: Page, tag: string) =>
  page.getByRole("region", { name: "Tag cloud" }).getByRole("button", { name: `Add ${tag} to prompt basket` });

describe("the prompt basket and the template editor in Chromium", () => {
  describe("the dock, step by step", () => {
    const app = useAppPage({ onboarded: true, per: "block", promptDockOpen: true });
    let page: Page;
    let server: Devserver;

    beforeAll(async () => {
      ({ page, server } = app);
      await app.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
      await seedChunks(server);
      await page.goto(server.url);
      await page.getByRole("region", { name: "Tag cloud" }).getByRole("button", { name: "Add portrait to prompt basket" }).waitFor();
    });

    it("compiles tags from the cloud's basket halves and + Tag in category order, with either joiner", async () => {
      const d = dock(page);
      await cloudHalf(page, "portrait").click();
      await cloudHalf(page, "red hair").click();
      await cloudHalf(page, "soft light").click();
      await d.button("+ Tag").click();
      await d.root.getByRole("textbox", { name: "Tag text" }).fill("smile");
      await d.root.getByRole("textbox", { name: "Tag text" }).press("Enter");
      await cloudHalf(page, "blue eyes").click();
      await expect.poll(() => d.output()).toBe("portrait,red hair,blue eyes,soft light,smile");
      await expect
        .poll(() =>
          page
            .getByRole("region", { name: "Tag cloud" })
            .getByRole("button", { name: "Remove portrait from prompt basket" })
            .getAttribute("aria-pressed"),
        )
        .toBe("true");

      await d.root.getByRole("button", { name: "Word joiner" }).click();
      await page.getByRole("option", { name: "_ Underscore" }).click();
      await expect.poll(() => d.output()).toBe("portrait,red_hair,blue_eyes,soft_light,smile");
      await d.button("Copy").click();
      await d.button("Copied!").waitFor();
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("portrait, red_hair, blue_eyes, soft_light, smile");
      await page.screenshot({ path: artifactPath("prompt-dock-right.png") });
    });

    it("clears, then Undo restores", async () => {
      const d = dock(page);
      await d.button("Clear").click();
      await d.root.getByText("The basket is empty").waitFor();
      await d.button("Undo").click();
      await expect.poll(() => d.output()).toBe("portrait,red_hair,blue_eyes,soft_light,smile");
      await d.button("Clear").waitFor();
    });

    it("turns + Variable into a named slot the bar fills", async () => {
      const d = dock(page);
      await d.button("+ Variable").click();
      const input = d.root.getByRole("textbox", { name: "Tag text" });
      expect(await input.evaluate((element: HTMLInputElement) => element.value.slice(element.selectionStart!, element.selectionEnd!))).toBe(
        "variable",
      );
      await input.pressSequentially("mood");
      await input.press("Enter");
      const value = d.root.getByRole("textbox", { name: "Value for {mood}" });
      await value.fill("calm");
      await expect.poll(() => d.output()).toContain("smile,calm");
    });

    it("reserves room by placement, keeps the mode over a reload, and counts tags on the trigger", async () => {
      const d = dock(page);
      expect(await d.reserved()).toEqual(["360px", "0px"]);
      await d.button("Bottom docked mode").click();
      await expect.poll(() => d.reserved()).toEqual(["0px", "240px"]);
      await page.screenshot({ path: artifactPath("prompt-dock-bottom.png") });
      await d.button("Floating mode").click();
      await expect.poll(() => d.reserved()).toEqual(["0px", "0px"]);
      await page.screenshot({ path: artifactPath("prompt-dock-floating.png") });
      await page.reload();
      await d.button("Floating mode").waitFor();
      expect(await d.button("Floating mode").getAttribute("aria-pressed")).toBe("true");

      await cloudHalf(page, "portrait").click();
      await cloudHalf(page, "red hair").click();
      await d.button("Prompt Basket").click();
      await page.getByRole("button", { name: "Open prompt basket (2 tags)" }).waitFor();
      await page.screenshot({ path: artifactPath("prompt-dock-trigger.png") });
      await page.getByRole("button", { name: "Open prompt basket (2 tags)" }).click();
      await d.button("Right docked mode").click();
      // The next step clicks in the dock: it waits until the dock has its place on the right.
      await expect.poll(() => d.reserved()).toEqual(["360px", "0px"]);
    });

    it("Quick Save proposes a title from the plain tags and stores the slots as variables", async () => {
      const d = dock(page);
      await d.button("Clear").click();
      await d.root.getByText("The basket is empty").waitFor();
      await d.button("+ Variable").click();
      const input = d.root.getByRole("textbox", { name: "Tag text" });
      await input.pressSequentially("character");
      await input.press("Enter");
      await d.button("+ Tag").click();
      await d.root.getByRole("textbox", { name: "Tag text" }).fill("smile");
      await d.root.getByRole("textbox", { name: "Tag text" }).press("Enter");

      await d.button("Save").click();
      const popover = page.getByRole("dialog", { name: "Save as Template" });
      const name = popover.getByRole("textbox", { name: "Template name" });
      expect(await name.inputValue()).toBe("smile");
      await name.fill("  ");
      await popover.getByRole("button", { name: "Save" }).click();
      expect(await name.getAttribute("aria-invalid")).toBe("true");
      expect(await templates(server)).toEqual([]);
      await name.fill("smile");
      await popover.getByRole("button", { name: "Save" }).click();
      await toast(page, "Saved as the template “smile”.").waitFor();
      const [saved] = await templates(server);
      expect(saved!.variables).toEqual(["character"]);
      expect(saved!.tags.map((tag) => tag.text)).toEqual(["{character}", "smile"]);
    });
  });

  describe("the dock's drag across rows that scroll", () => {
    const app = useAppPage({ onboarded: true, per: "block", promptDockOpen: true });
    const categories = [
      "SUBJECT",
      "HAIR_STYLE",
      "STYLE_MEDIUM",
      "ENVIRONMENT",
      "LIGHTING_COLOR",
      "COMPOSITION",
      "COLOR_PALETTE",
      "ICONOGRAPHY",
    ];

    it("lands a chip in the row under the pointer after the rows scrolled under it", async () => {
      const { page, server } = app;
      const tags = Array.from({ length: 96 }, (_, index) => ({
        text: `t${index}`,
        category: categories[index % categories.length],
        translation: null,
      }));
      await ok(server, "create_prompt_template", {
        input: { title: "Many", description: null, tags, variables: [], folderId: null, personaId: null },
      });
      await page.goto(server.url);
      const d = dock(page);
      await d.button("Load").click();
      await page.locator(".load-template-card").first().click();
      const rows = d.root.locator(".dock-rows");
      await d.root.getByRole("button", { name: "Remove t95 from basket" }).waitFor();
      const box = (await rows.boundingBox())!;
      const chip = d.root.getByTestId("basket-chip").filter({ hasText: /^⠿t0✕$/ });
      const from = (await chip.getByRole("button", { name: "Drag to reorder" }).boundingBox())!;

      // Held at the rows' lower edge, the rows scroll; then the pointer settles on a row in view.
      await page.mouse.move(from.x + 4, from.y + 4);
      await page.mouse.down();
      await page.mouse.move(from.x + 12, from.y + 12, { steps: 4 });
      await page.mouse.move(box.x + box.width / 2, box.y + box.height - 4, { steps: 20 });
      await expect.poll(() => rows.evaluate((element) => element.scrollTop)).toBeGreaterThan(200);
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 6 });
      const target = await rows.evaluate(
        (element, y) => {
          // The row nearest the middle: the middle itself may fall in the gap between two rows.
          const distance = (candidate: HTMLElement) => {
            const rect = candidate.getBoundingClientRect();
            return rect.top <= y && rect.bottom >= y ? 0 : Math.min(Math.abs(rect.top - y), Math.abs(rect.bottom - y));
          };
          const [row] = [...element.querySelectorAll<HTMLElement>("[data-category-row]")].sort((a, b) => distance(a) - distance(b));
          const rect = row!.getBoundingClientRect();
          return { category: row!.dataset.categoryRow!, x: rect.right - 12, y: (rect.top + rect.bottom) / 2 };
        },
        box.y + box.height / 2,
      );
      expect(target.category).not.toBe("SUBJECT");
      await page.mouse.move(target.x, target.y, { steps: 6 });
      await settle(page);
      await page.mouse.move(target.x + 2, target.y, { steps: 2 });
      await page.mouse.up();

      await expect
        .poll(() => chip.evaluate((element) => element.closest<HTMLElement>("[data-category-row]")!.dataset.categoryRow))
        .toBe(target.category);
      expect(await d.root.getByTestId("basket-chip").count()).toBe(96);
      await expect.poll(() => page.locator(".drag-overlay-chip").count()).toBe(0);
      await page.screenshot({ path: artifactPath("prompt-dock-dragged-after-scroll.png") });
    });
  });

  describe("the dock's drag within a row and by keyboard", () => {
    const app = useAppPage({ onboarded: true, per: "block", promptDockOpen: true });
    let page: Page;
    const chip = (text: string) =>
      dock(page)
        .root.getByTestId("basket-chip")
        .filter({ hasText: new RegExp(`^⠿${text}✕$`) });
    const handle = (text: string) => chip(text).getByRole("button", { name: "Drag to reorder" });
    const rowOf = (text: string) =>
      chip(text).evaluate((element) => element.closest<HTMLElement>("[data-category-row]")!.dataset.categoryRow);
    const rowTexts = (category: string) =>
      dock(page)
        .root.locator(`[data-category-row="${category}"] [data-testid=basket-chip]`)
        .evaluateAll((chips) => chips.map((chip) => chip.textContent!.replace(/^⠿|✕$/g, "")));

    beforeAll(async () => {
      let server: Devserver;
      ({ page, server } = app);
      const tags = [
        ...["a1", "a2", "a3", "a4"].map((text) => ({ text, category: "SUBJECT", translation: null })),
        ...["b1", "b2", "b3"].map((text) => ({ text, category: "HAIR_STYLE", translation: null })),
      ];
      await ok(server, "create_prompt_template", {
        input: { title: "Rows", description: null, tags, variables: [], folderId: null, personaId: null },
      });
      await page.goto(server.url);
      await dock(page).button("Load").click();
      await page.locator(".load-template-card").first().click();
      await dock(page).root.getByRole("button", { name: "Remove b3 from basket" }).waitFor();
    });

    it("makes room in the row while held and reorders on the drop", async () => {
      const from = (await handle("a1").boundingBox())!;
      const to = (await chip("a3").boundingBox())!;
      await page.mouse.move(from.x + 4, from.y + 4);
      await page.mouse.down();
      await page.mouse.move(from.x + 12, from.y + 4, { steps: 4 });
      await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 10 });
      // The chips between make room: a2 and a3 stand shifted towards a1's place.
      await expect.poll(() => chip("a2").evaluate((element) => element.style.transform)).toMatch(/^translate3d\(-\d+px, 0px, 0px\)$/);
      expect(await chip("a4").evaluate((element) => element.style.transform)).toMatch(/^(translate3d\(0px, 0px, 0px\))?$/);
      await page.mouse.up();
      await expect.poll(() => rowTexts("SUBJECT")).toEqual(["a2", "a3", "a1", "a4"]);
      await expect.poll(() => chip("a2").evaluate((element) => element.style.transform)).toBe("");
      await expect.poll(() => dock(page).output()).toBe("a2,a3,a1,a4,b1,b2,b3");
      await expect.poll(() => page.locator(".drag-overlay-chip").count()).toBe(0);
    });

    it("moves a chip to the next row and back along it with the keyboard", async () => {
      // An arrow counts once the drag has measured where it can go: a frame or two after the pickup.
      const pickUp = async () => {
        await page.keyboard.press("Space");
        await page.locator(".drag-overlay-chip").waitFor();
        await settle(page);
      };
      await handle("a4").focus();
      await pickUp();
      // The held chip's handle says so; the others share the drag instructions.
      // (The held chip is hidden: its handle is left out of the accessibility tree.)
      const heldHandle = chip("a4").locator(".chip-handle");
      expect(await heldHandle.getAttribute("aria-pressed")).toBe("true");
      expect(await handle("a1").getAttribute("aria-pressed")).toBeNull();
      const describedBy = await handle("a1").getAttribute("aria-describedby");
      expect(await heldHandle.getAttribute("aria-roledescription")).toBe("sortable");
      expect(await heldHandle.getAttribute("aria-describedby")).toBe(describedBy);
      expect(await page.locator(`[id="${describedBy}"]`).textContent()).toMatch(/space bar/i);
      await page.keyboard.press("ArrowDown");
      await expect.poll(() => rowOf("a4")).toBe("HAIR_STYLE");
      await settle(page);
      await animationsDone(dock(page).root);
      await page.keyboard.press("Space");
      await expect.poll(() => page.locator(".drag-overlay-chip").count()).toBe(0);
      expect(await rowOf("a4")).toBe("HAIR_STYLE");
      // Focus is back on the handle of the chip, drawn anew in the row it was dropped in.
      await expect.poll(() => handle("a4").evaluate((element) => element === document.activeElement)).toBe(true);
      expect(await handle("a4").getAttribute("aria-pressed")).toBeNull();
      expect(await rowTexts("SUBJECT")).toEqual(["a2", "a3", "a1"]);
      expect((await rowTexts("HAIR_STYLE")).sort()).toEqual(["a4", "b1", "b2", "b3"]);

      // Escape puts back what the drag moved.
      await handle("b1").focus();
      await pickUp();
      await page.keyboard.press("ArrowUp");
      await expect.poll(() => rowOf("b1")).toBe("SUBJECT");
      await page.keyboard.press("Escape");
      await expect.poll(() => rowOf("b1")).toBe("HAIR_STYLE");
      await expect.poll(() => page.locator(".drag-overlay-chip").count()).toBe(0);
      await page.screenshot({ path: artifactPath("prompt-dock-keyboard-drag.png") });
    });

    it("slides the chips of the row a chip joins, and carries a row's only chip out of it", async () => {
      for (const text of ["b1", "b2", "b3"])
        await dock(page)
          .root.getByRole("button", { name: `Remove ${text} from basket` })
          .click();
      await expect.poll(() => rowTexts("HAIR_STYLE")).toEqual(["a4"]);
      // Every transform the chips are given, as it is set.
      await page.evaluate(() => {
        const seen: string[] = [];
        (window as unknown as { __transforms: string[] }).__transforms = seen;
        new MutationObserver((records) => {
          for (const record of records) seen.push((record.target as HTMLElement).style.transform);
        }).observe(document.querySelector("[data-category-row=SUBJECT]")!, { attributes: true, attributeFilter: ["style"], subtree: true });
      });
      await handle("a4").focus();
      await page.keyboard.press("Space");
      await page.locator(".drag-overlay-chip").waitFor();
      await settle(page);
      await page.keyboard.press("ArrowUp");
      await expect.poll(() => rowOf("a4")).toBe("SUBJECT");
      await settle(page);
      await animationsDone(dock(page).root);
      await page.screenshot({ path: artifactPath("prompt-dock-held-in-new-row.png") });
      await page.keyboard.press("Space");
      await expect.poll(() => page.locator(".drag-overlay-chip").count()).toBe(0);
      await expect.poll(() => dock(page).root.locator("[data-category-row=HAIR_STYLE]").count()).toBe(0);
      expect((await rowTexts("SUBJECT")).sort()).toEqual(["a1", "a2", "a3", "a4"]);
      // The chips after a4's place stood where they were, then slid over (a plain 2D translate per
      // frame: making room while held is a 3D one), and stand plain at the end.
      const transforms = await page.evaluate(() => (window as unknown as { __transforms: string[] }).__transforms);
      expect(transforms.some((value) => value.startsWith("translate("))).toBe(true);
      await expect
        .poll(() =>
          dock(page)
            .root.getByTestId("basket-chip")
            .evaluateAll((chips) => chips.map((chip) => chip.style.transform).join("")),
        )
        .toBe("");
      await expect.poll(() => dock(page).output()).toMatch(/^(a\d,){3}a\d$/);
    });
  });

  describe("the template editor, step by step", () => {
    const app = useAppPage({ onboarded: true, per: "block", promptDockOpen: true });
    let page: Page;
    let server: Devserver;
    let id: string;
    const updates: string[] = [];
    const tag = (text: string, category: string | null = null) => ({ text, category, translation: null });
    const stored = async () => (await templates(server)).find((entry) => entry.id === id)!;
    const storedTexts = async () => (await stored()).tags.map((entry) => entry.text);

    beforeAll(async () => {
      ({ page, server } = app);
      ({ id } = await ok<{ id: string }>(server, "create_prompt_template", {
        input: {
          title: "Look",
          description: null,
          tags: [tag("A", "SUBJECT"), tag("B", "STYLE_MEDIUM"), tag("portrait of {character}"), tag("{character}")],
          variables: ["character"],
          folderId: null,
          personaId: null,
        },
      }));
      page.on("request", (request) => {
        if (request.url().includes("/invoke/update_prompt_template")) updates.push(request.postData() ?? "");
      });
      await page.goto(server.url);
      await page.getByRole("button", { name: "Templates" }).click();
      await page.locator(".template-card").filter({ hasText: "Look" }).click();
      await page.getByRole("textbox", { name: "Template title" }).waitFor();
    });

    it("adds + Tag right after its row's last tag and drops it again when left empty", async () => {
      await page.getByTestId("template-row-SUBJECT").getByRole("button", { name: "+ Tag" }).click();
      const input = page.getByRole("textbox", { name: "Tag text" });
      await input.waitFor();
      await expect.poll(storedTexts).toEqual(["A", "", "B", "portrait of {character}", "{character}"]);
      await input.press("Enter");
      await expect.poll(storedTexts).toEqual(["A", "B", "portrait of {character}", "{character}"]);
    });

    it("adds pasted tags without category and stores their variables", async () => {
      await page.getByRole("button", { name: "Paste as text" }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("textbox").fill("red hair, , {mood}");
      await dialog.getByText("2 tags will be added").waitFor();
      await dialog.getByRole("button", { name: "Add", exact: true }).click();
      await toast(page, "Added 2 tags").waitFor();
      await expect.poll(async () => (await stored()).variables).toEqual(["character", "mood"]);
      expect((await stored()).tags.slice(-2)).toEqual([tag("red hair"), tag("{mood}")]);
    });

    it("keeps a chip dragged onto another row there after a reload", async () => {
      const chip = page.getByRole("button", { name: "Drag red hair to reorder" });
      const target = page.getByTestId("template-row-SUBJECT").locator(".editor-cat-row-chips");
      const from = (await chip.boundingBox())!;
      const to = (await target.boundingBox())!;
      await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
      await page.mouse.down();
      await page.mouse.move(from.x + from.width / 2 + 8, from.y + from.height / 2 + 8, { steps: 4 });
      await page.mouse.move(to.x + to.width - 10, to.y + to.height / 2, { steps: 12 });
      await expect.poll(() => target.getAttribute("data-over")).toBe("true");
      await page.mouse.move(to.x + to.width - 8, to.y + to.height / 2, { steps: 2 });
      await page.mouse.up();
      await expect.poll(async () => (await stored()).tags.find((entry) => entry.text === "red hair")?.category).toBe("SUBJECT");
      await page.reload();
      await page.getByRole("button", { name: "Templates" }).click();
      await page.locator(".template-card").filter({ hasText: "Look" }).click();
      await page.getByTestId("template-row-SUBJECT").getByRole("button", { name: "Drag red hair to reorder" }).waitFor();
      await page.screenshot({ path: artifactPath("template-editor.png") });
    });

    it("puts an emptied title back without sending anything", async () => {
      const before = updates.length;
      const title = page.getByRole("textbox", { name: "Template title" });
      await title.fill("");
      await title.blur();
      await expect.poll(() => title.inputValue()).toBe("Look");
      expect(await title.getAttribute("aria-invalid")).toBe("true");
      await quiet(page);
      expect(updates.length).toBe(before);
    });

    it("asks Replace or Add to End for a non-empty basket, then fills the variables", async () => {
      const basket = page.getByRole("region", { name: "Prompt Basket" });
      await basket.getByRole("button", { name: "+ Tag", exact: true }).click();
      await basket.getByRole("textbox", { name: "Tag text" }).fill("cat");
      await basket.getByRole("textbox", { name: "Tag text" }).press("Enter");
      await page.getByRole("button", { name: "Add to Basket" }).click();
      await page.getByRole("dialog").getByText("The basket already has tags. How should these be added?").waitFor();
      await page.getByRole("button", { name: "Replace" }).click();
      const fill = page.getByRole("dialog", { name: "Fill in variables — Look" });
      await fill.getByRole("textbox").first().fill("dragon");
      await fill.getByRole("button", { name: "Add to Basket" }).click();
      await basket.getByTestId("basket-chip").filter({ hasText: "portrait of dragon" }).waitFor();
      await basket.getByRole("button", { name: "{character}: dragon" }).waitFor();
      expect(await basket.getByRole("textbox", { name: "Value for {character}" }).inputValue()).toBe("dragon");
      expect(await basket.getByText("cat", { exact: true }).count()).toBe(0);
    });

    it("deletes the template and shows the empty selection", async () => {
      await page.getByRole("button", { name: "Delete template" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Delete", exact: true }).click();
      await toast(page, "Deleted the template “Look”.").waitFor();
      await page.getByText("Select a template on the left.").waitFor();
    });
  });

  describe("slots named after members of every object", () => {
    const app = useAppPage({ onboarded: true, per: "block", promptDockOpen: true });

    it("types {constructor} and {toString} into the dock, fills, saves and loads them back with the window up", async () => {
      const { page, server } = app;
      await app.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
      await page.goto(server.url);
      const d = dock(page);
      const windowUp = async () => {
        expect(await page.getByRole("heading", { name: "Something went wrong" }).count()).toBe(0);
        await d.root.waitFor();
      };
      for (const name of ["constructor", "toString"]) {
        await d.button("+ Variable").click();
        const input = d.root.getByRole("textbox", { name: "Tag text" });
        await input.pressSequentially(name);
        await input.press("Enter");
        await d.root.getByRole("textbox", { name: `Value for {${name}}` }).waitFor();
        await windowUp();
      }
      await d.button("+ Tag").click();
      await d.root.getByRole("textbox", { name: "Tag text" }).fill("portrait");
      await d.root.getByRole("textbox", { name: "Tag text" }).press("Enter");
      await expect.poll(() => d.output()).toBe("{constructor},{toString},portrait");

      await d.root.getByRole("textbox", { name: "Value for {constructor}" }).fill("baby dragon");
      await d.root.getByRole("textbox", { name: "Value for {toString}" }).fill("  glowing  ");
      await expect.poll(() => d.output()).toBe("baby dragon,glowing,portrait");
      await d.root.getByRole("button", { name: "{constructor}: baby dragon" }).waitFor();
      await d.button("Copy").click();
      await d.button("Copied!").waitFor();
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("baby dragon, glowing, portrait");
      await windowUp();

      await d.button("Save").click();
      const save = page.getByRole("dialog", { name: "Save as Template" });
      await save.getByRole("textbox", { name: "Template name" }).fill("Built-ins");
      await save.getByRole("button", { name: "Save" }).click();
      await toast(page, "Saved as the template “Built-ins”.").waitFor();
      const [saved] = await templates(server);
      expect(saved!.variables).toEqual(["constructor", "toString"]);
      expect(saved!.tags.map((tag) => tag.text)).toEqual(["{constructor}", "{toString}", "portrait"]);

      await d.button("Clear").click();
      await d.root.getByText("The basket is empty").waitFor();
      await d.button("Load").click();
      await page
        .getByRole("dialog", { name: "Load Template" })
        .getByRole("button", { name: /Built-ins/ })
        .click();
      const fill = page.getByRole("dialog", { name: "Fill in variables — Built-ins" });
      const fields = fill.getByRole("textbox");
      expect(await fields.evaluateAll((inputs) => inputs.map((input) => (input as HTMLInputElement).value))).toEqual(["", ""]);
      await fields.nth(0).fill("sea serpent");
      await fields.nth(1).fill("misty");
      await fill.getByRole("button", { name: "Add to Basket" }).click();
      await expect.poll(() => d.output()).toBe("sea serpent,misty,portrait");
      expect(await d.root.getByRole("textbox", { name: "Value for {toString}" }).inputValue()).toBe("misty");
      await windowUp();
      await page.screenshot({ path: artifactPath("prompt-dock-built-in-slot-names.png") });
      expect(app.pageErrors).toEqual([]);
    });
  });

  describe("failures that must not pass for success", () => {
    const app = useAppPage({ onboarded: true, promptDockOpen: true });
    const create = (server: Devserver, title: string) =>
      ok<{ id: string }>(server, "create_prompt_template", {
        input: { title, description: null, tags: [], variables: [], folderId: null, personaId: null },
      });

    it("toasts a failed title save and keeps the edit on screen", async () => {
      const { page, server } = app;
      const { id } = await create(server, "Gone soon");
      await page.goto(server.url);
      await page.getByRole("button", { name: "Templates" }).click();
      await page.locator(".template-card").filter({ hasText: "Gone soon" }).click();
      await ok(server, "delete_prompt_template", { id });
      const title = page.getByRole("textbox", { name: "Template title" });
      await title.fill("Renamed");
      await title.press("Enter");
      await toast(page, id).waitFor();
      expect(await title.inputValue()).toBe("Renamed");
    });

    it("shows the store's error in the Load popover instead of no templates", async () => {
      const { page, server } = app;
      const { id } = await create(server, "Broken");
      sql(server, `UPDATE prompt_templates SET tags_json = 'not json' WHERE id = '${id}';`);
      await page.goto(server.url);
      const basket = page.getByRole("region", { name: "Prompt Basket" });
      await basket.getByRole("button", { name: "Load", exact: true }).click();
      const popover = page.getByRole("dialog", { name: "Load Template" });
      await expect
        .poll(() => popover.getByRole("alert").textContent())
        .toMatch(new RegExp(`^The file or value given can't be used\\. \\(corrupt tags_json for prompt template ${id}`));
      expect(await popover.getByText("No templates saved yet.").count()).toBe(0);
    });
  });
});
