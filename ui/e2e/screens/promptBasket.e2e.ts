// The prompt basket and dock, and the template editor, in Chromium against quillnook-devserver:
// tags from the tag cloud's basket halves, the compiled prompt on the clipboard, Clear and Undo,
// variables, the dock's placements, Quick Save; then the editor's rows, paste, drag, title,
// loading into the basket and delete.
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { invokeCommand, useAppPage, type Envelope } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import type { Devserver } from "../support/devserver";
import { insertImageRows } from "../support/libraryFixture";
import { toast } from "../support/ui";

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

describe.skipIf(!process.env.QN_DEVSERVER)("the prompt basket and the template editor in Chromium", () => {
  describe("the dock, step by step", () => {
    const app = useAppPage({ onboarded: true, per: "block" });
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
    });

    it("Quick Save proposes a title from the plain tags and stores the slots as variables", async () => {
      const d = dock(page);
      await d.button("Clear").click();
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
});
