// Tag Insights and semantic tag search in Chromium against quillnook-devserver: the view over a
// seeded library, and meaning-based matches from the real embedding worker, whose model comes
// from the model-hub stand-in serving the fixture model.
import { readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, onTestFinished } from "vitest";
import { start, type ModelHubStandin } from "../standins/modelHub";
import { invokeCommand, testControl, useAppPage, type AppPage } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import { insertImageRows } from "../support/libraryFixture";
import { sidebar, toast } from "../support/ui";

async function tagImages(app: AppPage, ids: readonly string[], text: string, category = "SUBJECT") {
  for (const sourceImageId of ids) {
    const input = { category, textEn: text, confidence: 1 };
    const envelope = await invokeCommand(app.server, "create_prompt_chunk", { sourceImageId, input });
    if (envelope.status !== "ok") throw new Error(envelope.error);
  }
}

/** Four tags of count 1, three of them on the one image of the persona "Muse". */
async function libraryWithMuse(app: AppPage): Promise<{ id: string }> {
  const [id, other] = insertImageRows(app.server, 2);
  await tagImages(app, [id], "alpha, beta, gamma");
  await tagImages(app, [other], "delta");
  const persona = (
    await invokeCommand(app.server, "create_persona", { name: "Muse", description: null, targetCategories: null, icon: null })
  ).data as { id: string };
  await invokeCommand(app.server, "create_persona_source_image_mapping", { personaId: persona.id, sourceImageId: id });
  return persona;
}

async function openInsights(app: AppPage, query = "") {
  await app.page.goto(`${app.server.url}/${query}`);
  await sidebar(app.page).open("Tag Insights");
}

const list = (app: AppPage) => app.page.locator(".tag-insights-list");
const rows = (app: AppPage) => list(app).locator(".tag-insights-row");
const status = (app: AppPage) => list(app).getByLabel("Tag count");
const detail = (app: AppPage) => app.page.locator(".tag-insights-detail");

describe("Tag Insights", () => {
  const app = useAppPage({ onboarded: true });

  it("says what to do in an empty library, and names a failed read instead of calling it empty", async () => {
    await openInsights(app);
    await list(app).getByText("No tags yet — decompose a reference image first.").waitFor();
    await detail(app).getByText("Select a tag to see its details.").waitFor();
    expect(await status(app).count()).toBe(0);

    await app.page.route("**/invoke/get_tag_catalog", (route) =>
      route.fulfill({
        contentType: "application/json",
        body: JSON.stringify({ status: "error", error: "Database error: disk I/O error" }),
      }),
    );
    await app.page.reload();
    await sidebar(app.page).open("Tag Insights");
    await list(app).getByRole("alert").filter({ hasText: "disk I/O error" }).waitFor();
    expect(await list(app).getByText("No tags yet — decompose a reference image first.").count()).toBe(0);
  });

  it("hides rare tags until a persona is chosen, and exports the chosen persona's tags", async () => {
    const persona = await libraryWithMuse(app);
    await openInsights(app);
    await list(app).getByText("No tags match.").waitFor();
    expect(await status(app).textContent()).toBe("0 tags");

    await list(app).getByRole("button", { name: "Filter by persona" }).click();
    await app.page.getByRole("option", { name: "Muse" }).click();
    await expect
      .poll(() => rows(app).allTextContents())
      .toEqual([expect.stringMatching(/^alpha/), expect.stringMatching(/^beta/), expect.stringMatching(/^gamma/)]);
    expect(await list(app).getByRole("switch", { name: "Show rare tags" }).getAttribute("aria-checked")).toBe("true");

    const target = join(tmpdir(), `qn-tags-${process.pid}-${Date.now()}.csv`);
    onTestFinished(() => rm(target, { force: true }));
    expect(await testControl(app.server, "/test/dialog", { answers: [[target]] })).toBe(200);
    const exported = app.page.waitForRequest("**/invoke/get_tag_insights_export");
    await list(app)
      .getByRole("button", { name: "Save the tags of the selected persona to a CSV file (opens in Excel or Google Sheets)" })
      .click();
    expect((await exported).postDataJSON()).toEqual({ personaId: persona.id });
    // The notice says where the file went.
    await toast(app.page, `Saved to ${target}`).waitFor();
    expect(await readFile(target, "utf8")).toContain("alpha");
  });

  it("falls back to all personas when the chosen one is deleted from the sidebar while the view is shown", async () => {
    await libraryWithMuse(app);
    await openInsights(app);
    const filter = list(app).getByRole("button", { name: "Filter by persona" });
    await filter.click();
    await app.page.getByRole("option", { name: "Muse" }).click();
    await expect.poll(() => rows(app).count()).toBe(3);

    // The only persona goes: the loaded list is then empty, which must not read as still loading.
    await sidebar(app.page).row("Muse").hover();
    await sidebar(app.page).row("Muse").getByRole("button", { name: "Delete" }).click();
    await app.page.getByRole("dialog", { name: "Delete Persona" }).getByRole("button", { name: "Delete" }).click();
    await expect.poll(() => sidebar(app.page).row("Muse").count()).toBe(0);
    await expect
      .poll(() => rows(app).allTextContents())
      .toEqual(["alpha", "beta", "delta", "gamma"].map((tag) => expect.stringMatching(new RegExp(`^${tag}`))));
    expect(await filter.textContent()).toBe("All Personas");
    expect(await app.page.locator(".app-titlebar-title").textContent()).toContain("Tag Insights");
    await app.page.screenshot({ path: artifactPath("tag-insights-deleted-persona.png") });
    expect(app.pageErrors).toEqual([]);
  });

  it("pages a large group by 50, starts again at 50 on a sort change, and counts with digit grouping", async () => {
    const ids = insertImageRows(app.server, 2);
    const tags = Array.from({ length: 1234 }, (_, i) => `tag ${String(i).padStart(4, "0")}`);
    await tagImages(app, ids, tags.slice(0, 130).join(", "));
    await tagImages(app, ids, tags.slice(130).join(", "), "ENVIRONMENT");
    await openInsights(app);
    await status(app).filter({ hasText: "1,234 tags" }).waitFor();
    const subject = list(app).getByRole("region", { name: "Subject" });
    await subject.getByRole("button", { name: "Subject" }).click();
    await expect.poll(() => subject.locator(".tag-insights-row").count()).toBe(50);
    await subject.getByRole("button", { name: "Show 50 more · 80 left" }).click();
    await expect.poll(() => subject.locator(".tag-insights-row").count()).toBe(100);
    await subject.getByRole("button", { name: "Show 30 more · 30 left" }).click();
    await expect.poll(() => subject.locator(".tag-insights-row").count()).toBe(130);
    expect(await subject.locator(".tag-insights-more").count()).toBe(0);
    await list(app).getByRole("button", { name: "Name", exact: true }).click();
    await expect.poll(() => subject.locator(".tag-insights-row").count()).toBe(50);
  });

  it("shows a tag's images, its pairs with their share, and pages its images by 100", async () => {
    const ids = insertImageRows(app.server, 250);
    await tagImages(app, ids, "crowd");
    await tagImages(app, ids.slice(0, 3), "lantern");
    await tagImages(app, ids.slice(0, 1), "ember");
    await tagImages(app, ids.slice(0, 1), "ember");
    await openInsights(app);
    await detail(app).getByRole("heading", { name: "crowd" }).waitFor();
    await detail(app).getByRole("button", { name: "Load more (150 remaining)" }).waitFor();
    await rows(app).filter({ hasText: "lantern" }).click();
    await detail(app).getByText("Used in 3 images").waitFor();
    await detail(app)
      .getByRole("button", { name: /ember\s*33%/ })
      .waitFor();
    await rows(app).filter({ hasText: "ember" }).click();
    await detail(app).getByText("Used in 1 image", { exact: true }).waitFor();
    await app.page.screenshot({ path: artifactPath("tag-insights.png") });
  });
});

describe("Tag Insights and the prompt basket", () => {
  const app = useAppPage({ onboarded: true, promptDockOpen: true });

  it("adds the selected tag with Add to Basket and a paired tag with its chip's basket half; the dock lists both in category order", async () => {
    const ids = insertImageRows(app.server, 2);
    await tagImages(app, ids, "lantern");
    // The larger group is the one unfolded at first.
    await tagImages(app, ids, "soft light, rim light", "LIGHTING_COLOR");
    await openInsights(app);
    await rows(app).filter({ hasText: "soft light" }).click();
    await detail(app).getByRole("heading", { name: "soft light" }).waitFor();
    await detail(app).getByRole("button", { name: "Add to Basket" }).click();
    await detail(app).getByRole("button", { name: "Add lantern to prompt basket" }).click();
    const output = app.page.getByRole("region", { name: "Prompt Basket" }).getByTestId("prompt-output");
    await expect
      .poll(() => output.evaluate((list) => [...list.children].map((entry) => entry.firstElementChild?.textContent).join("")))
      .toBe("lantern,soft light");
    await detail(app).getByRole("button", { name: "Remove lantern from prompt basket" }).waitFor();
    expect(await detail(app).getByRole("button", { name: "Add to Basket" }).getAttribute("aria-pressed")).toBe("true");
    await app.page.screenshot({ path: artifactPath("tag-insights-basket.png") });
    expect(app.pageErrors).toEqual([]);
  });
});

describe("semantic tag search through the embedding worker", () => {
  const app = useAppPage({ onboarded: true, pageMode: "test-endpoints" });
  let hub: ModelHubStandin;
  beforeEach(async () => {
    hub = await start();
  });
  afterEach(() => hub.stop());

  const hubQuery = () => `?${new URLSearchParams({ "endpoint.modelHub": hub.url })}`;

  it("finds a tag by meaning in Tag Insights and in the vault's suggestions, from the production model id", async () => {
    const ids = insertImageRows(app.server, 2);
    await tagImages(app, ids, "red dress, blue hair, bored");
    await openInsights(app, hubQuery());
    await expect.poll(() => rows(app).count()).toBe(3);
    await list(app).getByPlaceholder("Search tags…").fill("scarlet frock");
    await status(app).filter({ hasText: "1 result" }).waitFor();
    expect(await rows(app).allTextContents()).toEqual([expect.stringContaining("red dress")]);
    expect(hub.log.filter((entry) => entry.status === 200).map((entry) => entry.path)).toContain(
      "/Xenova/multilingual-e5-small/resolve/main/onnx/model_quantized.onnx",
    );
    const stored = (await invokeCommand(app.server, "list_all_tag_embeddings")).data as { tagKey: string; modelId: string }[];
    expect(stored.map((row) => [row.tagKey, row.modelId]).sort()).toEqual(
      ["blue hair", "bored", "red dress"].map((key) => [key, "Xenova/multilingual-e5-small"]),
    );

    await sidebar(app.page).open("All Vault");
    // The vault is settled once its tag cloud shows; typing earlier can land in a field the first
    // paint replaces.
    await app.page
      .getByRole("region", { name: "Tag cloud" })
      .getByRole("button", { name: /^red dress/ })
      .waitFor();
    await app.page.getByRole("searchbox", { name: "Search" }).fill("scarlet frock");
    const suggestion = app.page.getByLabel("Tag suggestions").getByRole("button", { name: "red dress (2)" });
    await suggestion.waitFor();
    expect(await suggestion.getAttribute("title")).toBe("Semantically related match");
    expect(await app.page.getByLabel("Tag suggestions").getByRole("button").count()).toBe(1);
    await app.page.screenshot({ path: artifactPath("vault-semantic-suggestion.png") });
    expect(app.pageErrors).toEqual([]);
  });
});
