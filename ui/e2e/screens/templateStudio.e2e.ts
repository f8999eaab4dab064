// The Template Studio in Chromium against quillnook-devserver: creating templates and folders,
// the folder dialogs and their errors, dragging a template into a folder, deleting a folder,
// the templates export through the save dialog, the list's width, and hostile rows in the store.
import { readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { beforeAll, describe, expect, it, onTestFinished } from "vitest";
import fixture from "../../src/templates/logic/testdata/templatesExportFixture.json";
import { invokeCommand, testControl, useAppPage, type Envelope } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import type { Devserver } from "../support/devserver";
import { sql } from "../support/libraryFixture";
import { sidebar, toast } from "../support/ui";

const GOLDEN = join(import.meta.dirname, "../../src/templates/logic/testdata/templatesExport.golden.json");
const EXAMPLE = "cinematic portrait of {character}, golden hour lighting, 35mm lens, {mood}";

async function ok<T>(server: Devserver, command: string, args: object = {}): Promise<T> {
  const envelope: Envelope = await invokeCommand(server, command, args);
  if (envelope.status !== "ok") throw new Error(`${command}: ${envelope.error}`);
  return envelope.data as T;
}

const createFolder = (server: Devserver, name: string, parentId: string | null = null) =>
  ok<{ id: string }>(server, "create_template_folder", { input: { name, parentId } });

const createTemplate = (server: Devserver, title: string, folderId: string | null = null) =>
  ok<{ id: string }>(server, "create_prompt_template", {
    input: { title, description: null, tags: [], variables: [], folderId, personaId: null },
  });

function studio(page: Page) {
  const list = page.getByRole("tree", { name: "Templates" });
  return {
    list,
    async open() {
      await sidebar(page).open("Templates");
      await page.getByRole("button", { name: "+ New Template" }).waitFor();
    },
    folderRow: (name: string): Locator =>
      page.locator(".template-folder-row").filter({ has: page.locator(".template-row-name", { hasText: name }) }),
    card: (title: string): Locator =>
      page.locator(".template-card").filter({ has: page.locator(".template-card-title", { hasText: title }) }),
    dialog: () => page.getByRole("dialog"),
    newFolder: () => page.locator(".template-list-toolbar").getByRole("button", { name: "New Folder" }),
  };
}

/** Drags with the pointer through several moves, past dnd's 5 px start. */
async function drag(page: Page, from: Locator, to: Locator) {
  const start = (await from.boundingBox())!;
  const end = (await to.boundingBox())!;
  await page.mouse.move(start.x + start.width / 2, start.y + start.height / 2);
  await page.mouse.down();
  await page.mouse.move(start.x + start.width / 2 + 8, start.y + start.height / 2 + 8, { steps: 4 });
  await page.mouse.move(end.x + end.width / 2, end.y + end.height / 2, { steps: 10 });
  await page.mouse.up();
}

describe("the Template Studio in Chromium against quillnook-devserver", () => {
  describe("one library built step by step", () => {
    const app = useAppPage({ onboarded: true, per: "block" });
    let page: Page;
    let server: Devserver;
    const folderRequests: string[] = [];

    beforeAll(async () => {
      ({ page, server } = app);
      page.on("request", (request) => {
        if (request.url().includes("/invoke/create_template_folder")) folderRequests.push(request.postData() ?? "");
      });
      await page.goto(server.url);
      await studio(page).open();
    });

    it("shows the empty library, then creates a template from pasted text", async () => {
      await page.getByText("No templates yet. Make one with + New Template above, or save one from the Prompt Basket with Save.").waitFor();
      await page.getByText("Select a template on the left.").waitFor();
      await page.getByRole("button", { name: "+ New Template" }).click();
      const dialog = studio(page).dialog();
      await dialog.getByRole("button", { name: "Paste prompt text" }).click();
      await dialog.getByLabel("Prompt text").fill(EXAMPLE);
      expect(await dialog.locator(".studio-chip").count()).toBe(4);
      expect(await dialog.locator(".studio-chip.slot").allTextContents()).toEqual(["{mood}"]);
      await page.screenshot({ path: artifactPath("template-studio-new-template.png") });
      await dialog.getByRole("button", { name: "Create Template" }).click();
      await toast(page, "Created the template “New Template”.").waitFor();
      const card = studio(page).card("New Template");
      await card.waitFor();
      expect(await card.locator(".template-card-meta").textContent()).toContain("4 tags · 2 variables");
      expect(await card.getAttribute("data-selected")).not.toBeNull();
    });

    it("selects a new folder, so the next one goes inside it; a template click clears that", async () => {
      await studio(page).newFolder().click();
      let dialog = studio(page).dialog();
      expect(await dialog.getByRole("heading").textContent()).toBe("New Folder");
      expect(await dialog.getByLabel("Name").inputValue()).toBe("New Folder");
      await dialog.getByRole("button", { name: "Create" }).click();
      await toast(page, "Created the folder “New Folder”.").waitFor();
      await studio(page).folderRow("New Folder").waitFor();
      expect(await studio(page).folderRow("New Folder").getAttribute("data-selected")).not.toBeNull();

      await studio(page).newFolder().click();
      dialog = studio(page).dialog();
      expect(await dialog.getByRole("heading").textContent()).toBe("New folder in “New Folder”");
      expect(await dialog.getByLabel("Name").inputValue()).toBe("New Folder");
      await dialog.getByRole("button", { name: "Cancel" }).click();

      await studio(page).card("New Template").click();
      await studio(page).newFolder().click();
      dialog = studio(page).dialog();
      expect(await dialog.getByRole("heading").textContent()).toBe("New Folder");
      expect(await dialog.getByLabel("Name").inputValue()).toBe("New Folder 2");

      await dialog.getByLabel("Name").fill("a/b");
      const sent = folderRequests.length;
      await dialog.getByRole("button", { name: "Create" }).click();
      await dialog.getByText("A folder name can't contain / \\ or control characters.").waitFor();
      expect(folderRequests.length).toBe(sent);
      await dialog.getByRole("button", { name: "Cancel" }).click();
    });

    it("shows the back end's own message when a folder would nest deeper than 8 levels", async () => {
      let parent: string | null = null;
      for (let level = 1; level <= 8; level++) parent = (await createFolder(server, `Level ${level}`, parent)).id;
      await page.reload();
      await studio(page).open();
      await page.getByRole("searchbox", { name: "Search templates or folders..." }).fill("Level 8");
      await page.locator(".template-search-folder", { hasText: "Level 8" }).click();
      await expect.poll(() => studio(page).folderRow("Level 8").getAttribute("data-selected")).not.toBeNull();
      await studio(page).newFolder().click();
      const dialog = studio(page).dialog();
      expect(await dialog.getByRole("heading").textContent()).toBe("New folder in “Level 8”");
      await dialog.getByRole("button", { name: "Create" }).click();
      // The refusal reads as its kind, with the back end's own reason.
      await dialog.getByText("The file or value given can't be used. (folders can be nested at most 8 levels deep)").waitFor();
      await dialog.getByRole("button", { name: "Cancel" }).click();
    });

    it("moves a template dropped on a folder", async () => {
      await drag(page, studio(page).card("New Template"), studio(page).folderRow("New Folder"));
      await toast(page, "Moved “New Template” to /New Folder").waitFor();
      const moved = await ok<{ folderId: string | null }[]>(server, "list_prompt_templates");
      expect(moved[0].folderId).not.toBeNull();
    });

    it("deletes a folder and says where its contents went", async () => {
      const holder = await createFolder(server, "Holder");
      await createFolder(server, "Inside", holder.id);
      await createTemplate(server, "One", holder.id);
      await createTemplate(server, "Two", holder.id);
      await page.reload();
      await studio(page).open();
      await studio(page).folderRow("Holder").hover();
      await page.getByRole("button", { name: "Settings for the folder “Holder”" }).click();
      await studio(page).dialog().getByRole("button", { name: "Delete Folder" }).click();
      const confirm = studio(page).dialog();
      await confirm.getByText("Delete the folder “Holder”?").waitFor();
      await confirm
        .getByText("What's inside isn't deleted — it moves to the top level (2 templates, 1 sub-folders with their contents).")
        .waitFor();
      await confirm.getByRole("button", { name: "Delete Folder" }).click();
      await toast(page, "Deleted the folder “Holder”. What was inside moved to the top level.").waitFor();
      await studio(page).folderRow("Inside").waitFor();
      expect(await studio(page).folderRow("Holder").count()).toBe(0);
    });

    it("moves a folder through its settings, Save waiting for a real change", async () => {
      await studio(page).folderRow("Inside").hover();
      await page.getByRole("button", { name: "Settings for the folder “Inside”" }).click();
      const dialog = studio(page).dialog();
      const save = dialog.getByRole("button", { name: "Save" });
      await dialog.getByRole("textbox").fill("  Inside  ");
      expect(await save.isDisabled()).toBe(true);
      await dialog.getByRole("tree", { name: "Choose folder" }).getByRole("treeitem").filter({ hasText: "New Folder" }).click();
      await save.click();
      await toast(page, "Moved the folder “Inside” to /New Folder.").waitFor();
      const folders = await ok<{ id: string; name: string; parentId: string | null }[]>(server, "list_template_folders");
      const byName = (name: string) => folders.find((folder) => folder.name === name)!;
      expect(byName("Inside").parentId).toBe(byName("New Folder").id);
    });

    it("filters by persona, and says so when nothing matches", async () => {
      const persona = await ok<{ id: string }>(server, "create_persona", {
        name: "Ann",
        description: null,
        targetCategories: null,
        icon: null,
      });
      const { id } = await createTemplate(server, "Ann's look");
      await ok(server, "set_prompt_template_persona", { id, personaId: persona.id });
      await page.reload();
      await studio(page).open();
      await page.getByRole("button", { name: "Filter by persona" }).click();
      await page.getByRole("option", { name: "Ann" }).click();
      await studio(page).card("Ann's look").waitFor();
      expect(await page.locator(".template-card").count()).toBe(1);
      await ok(server, "set_prompt_template_persona", { id, personaId: null });
      await page.reload();
      await studio(page).open();
      await page.getByRole("button", { name: "Filter by persona" }).click();
      await page.getByRole("option", { name: "Ann" }).click();
      await page.getByText("No templates match this persona.").waitFor();
      await page.getByRole("button", { name: "Filter by persona" }).click();
      await page.getByRole("option", { name: "All Personas" }).click();
    });

    it("widens the list by 16 px with the arrow key and keeps the width", async () => {
      const separator = page.getByRole("separator", { name: "Resize template list" });
      const before = Number(await separator.getAttribute("aria-valuenow"));
      await separator.focus();
      await separator.press("ArrowRight");
      await expect.poll(async () => Number(await separator.getAttribute("aria-valuenow"))).toBe(before + 16);
      expect(await page.evaluate(() => localStorage.getItem("template-list-panel-width"))).toBe(String(before + 16));
      await studio(page).card("One").click();
      await page.screenshot({ path: artifactPath("template-studio.png") });
    });
  });

  describe("on rows laid down in the store", () => {
    const app = useAppPage({ onboarded: true });

    const insertFixture = (server: Devserver) => {
      const text = (value: string | null) => (value === null ? "NULL" : `'${value.replace(/'/g, "''")}'`);
      const statements = [
        ...fixture.personas.map(
          (persona) =>
            `INSERT INTO personas (id, name, created_at, updated_at, local_updated_at, is_deleted) VALUES (${text(persona.id)}, ${text(persona.name)}, '2025-01-01 00:00:00', '2025-01-01 00:00:00', '2025-01-01 00:00:00', ${persona.isDeleted ? 1 : 0});`,
        ),
        ...fixture.folders.map(
          (folder) =>
            `INSERT INTO template_folders (id, parent_id, name, created_at, updated_at, local_updated_at, is_deleted) VALUES (${text(folder.id)}, ${text(folder.parentId)}, ${text(folder.name)}, ${text(folder.createdAt)}, ${text(folder.updatedAt)}, ${text(folder.localUpdatedAt)}, ${folder.isDeleted ? 1 : 0});`,
        ),
        ...fixture.templates.map(
          (template) =>
            `INSERT INTO prompt_templates (id, title, description, tags_json, variables_json, folder_id, persona_id, created_at, updated_at, local_updated_at, is_deleted) VALUES (${text(template.id)}, ${text(template.title)}, ${text(template.description)}, ${text(JSON.stringify(template.tags))}, ${text(JSON.stringify(template.variables))}, ${text(template.folderId)}, ${text(template.personaId)}, ${text(template.createdAt)}, ${text(template.updatedAt)}, ${text(template.localUpdatedAt)}, 0);`,
        ),
      ];
      sql(server, statements.join("\n"));
    };

    const dialogLog = async (server: Devserver) =>
      ((await (await fetch(`${server.url}/test/log`)).json()) as { plugin: string; command: string; defaultPath?: string }[]).filter(
        (entry) => entry.plugin === "dialog",
      );

    it("exports every template as the golden document through the save dialog", async () => {
      const { page, server } = app;
      insertFixture(server);
      const target = join(tmpdir(), `qn-templates-${process.pid}-${Date.now()}.json`);
      onTestFinished(() => rm(target, { force: true }));
      expect(await testControl(server, "/test/dialog", { answers: [[target]] })).toBe(200);
      await page.goto(server.url);
      await studio(page).open();
      await studio(page).folderRow("Portraits").waitFor();
      await page.getByRole("button", { name: "Save every template to a JSON file" }).click();
      await toast(page, `Saved to ${target}`).waitFor();
      const written = await readFile(target, "utf8");
      const golden = await readFile(GOLDEN, "utf8");
      const mask = (text: string) => text.replace(/"exportedAt": "[^"]*"/, '"exportedAt": "…"');
      expect(written).toMatch(/"exportedAt": "\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z"/);
      expect(mask(written)).toBe(mask(golden));
      const now = new Date();
      const day = `${now.getFullYear()}${String(now.getMonth() + 1).padStart(2, "0")}${String(now.getDate()).padStart(2, "0")}`;
      expect((await dialogLog(server)).map((entry) => entry.defaultPath)).toEqual([`quillnook-templates-${day}.json`]);
    });

    it("exports nothing from an empty library and opens no dialog", async () => {
      const { page, server } = app;
      await page.goto(server.url);
      await studio(page).open();
      await page.getByRole("button", { name: "Save every template to a JSON file" }).click();
      await toast(page, "There's nothing to export yet.").waitFor();
      expect(await dialogLog(server)).toEqual([]);
    });

    it("shows a hostile title as text and every folder of a synced loop or orphan once", async () => {
      const { page, server } = app;
      const hostile = "<img src=x onerror=alert(1)>";
      await createTemplate(server, hostile);
      sql(
        server,
        [
          "INSERT INTO template_folders (id, parent_id, name) VALUES ('loop-a', 'loop-b', 'Loop A'), ('loop-b', 'loop-c', 'Loop B'), ('loop-c', 'loop-a', 'Loop C');",
          "INSERT INTO template_folders (id, parent_id, name) VALUES ('self', 'self', 'Self'), ('orphan', 'nowhere', 'Orphan');",
        ].join("\n"),
      );
      const dialogs: string[] = [];
      page.on("dialog", (dialog) => {
        dialogs.push(dialog.message());
        void dialog.dismiss();
      });
      await page.goto(server.url);
      await studio(page).open();
      await studio(page).card(hostile).waitFor();
      expect(await page.locator(".template-list img").count()).toBe(0);
      for (const name of ["Loop A", "Loop B", "Loop C"]) {
        await page.getByRole("searchbox", { name: "Search templates or folders..." }).fill(name);
        await page.locator(".template-search-folder", { hasText: name }).waitFor();
        expect(await page.locator(".template-search-folder").count()).toBe(1);
      }
      await page.getByRole("searchbox", { name: "Search templates or folders..." }).fill("");
      // Loop A breaks the loop at the smallest id: it is the top, B and C hang below it.
      expect(await page.locator(".template-folder-row .template-row-name").allTextContents()).toEqual(["Loop A", "Orphan", "Self"]);
      expect(dialogs).toEqual([]);
    });

    it("shows the store's error for a corrupt template row instead of an empty library", async () => {
      const { page, server } = app;
      const { id } = await createTemplate(server, "Broken");
      sql(server, `UPDATE prompt_templates SET tags_json = 'not json' WHERE id = '${id}';`);
      await page.goto(server.url);
      await studio(page).open();
      const message = page.locator(".template-list-message");
      await expect.poll(() => message.textContent()).toMatch(new RegExp(`^invalid input: corrupt tags_json for prompt template ${id}: .+`));
      expect(await page.getByText("No templates yet.", { exact: false }).count()).toBe(0);
    });
  });
});
