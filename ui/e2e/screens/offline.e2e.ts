// Edits made while the window says the machine is offline, in Chromium against quillnook-devserver:
// the app's own back end is on this machine, so a template title, a chunk, a setting, a new
// persona and a dropped picture are each stored, and read back through commands after a reload.
import { execFileSync } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { invokeCommand, readSetting, useAppPage, type Envelope } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import { dropFiles, gallery, inspector, settings, sidebar, waitForDropTarget } from "../support/ui";

let folder: string;

beforeAll(async () => {
  folder = await mkdtemp(join(tmpdir(), "qn-offline-"));
  for (const name of ["first.png", "dropped.png"]) execFileSync("vips", ["black", join(folder, name), "64", "48"]);
});

afterAll(async () => {
  if (folder) await rm(folder, { recursive: true, force: true });
});

describe("the page offline", () => {
  const app = useAppPage({ onboarded: true });

  async function ok<T>(command: string, args: object = {}): Promise<T> {
    const envelope: Envelope = await invokeCommand(app.server, command, args);
    if (envelope.status !== "ok") throw new Error(`${command}: ${envelope.error}`);
    return envelope.data as T;
  }

  /** What the web view does when the machine loses its network. */
  const goOffline = () =>
    app.page.evaluate(() => {
      Object.defineProperty(Navigator.prototype, "onLine", { configurable: true, get: () => false });
      window.dispatchEvent(new Event("offline"));
    });

  it("stores a template title, a chunk, a setting, a persona and a dropped picture", async () => {
    const { page, server } = app;
    const template = await ok<{ id: string }>("create_prompt_template", {
      input: { title: "Draft", description: null, tags: [], variables: [], folderId: null, personaId: null },
    });
    const image = await ok<{ id: string }>("import_source_image", {
      sourcePath: join(folder, "first.png"),
      initialPersonaId: null,
      importId: "offline-first",
    });
    await ok("create_prompt_chunk", { sourceImageId: image.id, input: { category: "SUBJECT", textEn: "1woman", confidence: 1 } });

    // No analysis of the dropped picture: no model is set up here.
    await ok("set_app_setting", { key: "auto_decompose", value: "false" });
    await page.goto(server.url);
    await page.getByRole("button", { name: "Add Images" }).waitFor();
    await waitForDropTarget(page, server, join(folder, "ready.probe"));
    await goOffline();
    expect(await page.evaluate(() => navigator.onLine)).toBe(false);

    await dropFiles(server, [join(folder, "dropped.png")]);
    await expect.poll(async () => (await gallery(page).cards().count()) >= 2).toBe(true);

    const modal = await inspector(page).open(image.id);
    await modal.getByRole("button", { name: "Edit Subject text" }).click();
    const field = modal.getByRole("textbox", { name: "Subject text" });
    await field.fill("1woman, red scarf");
    await field.press("Tab");
    await modal.getByRole("button", { name: "Edit Subject text" }).waitFor();
    await page.keyboard.press("Escape");
    await modal.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "+ New" }).click();
    const form = page.getByRole("dialog", { name: "Create Persona" });
    await form.getByPlaceholder("e.g. Character A").fill("Offline Persona");
    await form.getByRole("button", { name: "Create" }).click();
    await page.getByRole("heading", { name: "Offline Persona" }).waitFor();

    await sidebar(page).open("Templates");
    await page.locator(".template-card", { hasText: "Draft" }).click();
    const title = page.getByRole("textbox", { name: "Template title" });
    await title.fill("Written offline");
    await title.press("Enter");
    await page.locator(".template-card", { hasText: "Written offline" }).waitFor();

    await settings(page).openGeneral();
    await page.getByRole("button", { name: "Light", exact: true }).click();
    await expect.poll(() => readSetting(server, "theme")).toBe("light");
    await page.screenshot({ path: artifactPath("offline-edits-saved.png") });

    await page.reload();
    await page.getByRole("button", { name: "Add Images" }).waitFor();
    const templates = await ok<{ id: string; title: string }[]>("list_prompt_templates");
    expect(templates.find((t) => t.id === template.id)?.title).toBe("Written offline");
    const chunks = await ok<{ textEn: string }[]>("list_prompt_chunks", { sourceImageId: image.id });
    expect(chunks.map((chunk) => chunk.textEn)).toEqual(["1woman, red scarf"]);
    expect((await ok<{ name: string }[]>("list_personas")).map((persona) => persona.name)).toContain("Offline Persona");
    expect(await readSetting(server, "theme")).toBe("light");
    const names = (await ok<{ originalName: string; isDemo: boolean }[]>("list_all_source_images")).map((row) => row.originalName);
    expect(names).toEqual(expect.arrayContaining(["first.png", "dropped.png"]));
  });
});
