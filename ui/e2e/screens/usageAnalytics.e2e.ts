// The usage screen under Settings › Analysis & Usage in Chromium against quillnook-devserver:
// rows recorded with record_token_usage (back-dated or bulk-written with sqlite3), the figures,
// costs and captions they give, the filters the page sends, paging, the feature legend and
// clearing the history.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { UI_TEXTS } from "../../src/i18n/allTexts";
import type { NewTokenUsageLog } from "../../src/ipc/bindings";
import { invokeCommand, useAppPage } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import { sql } from "../support/libraryFixture";
import { settings, toast } from "../support/ui";

const app = useAppPage({ onboarded: true });

type Usage = Partial<NewTokenUsageLog> & Pick<NewTokenUsageLog, "provider" | "modelName" | "feature">;

async function record(log: Usage): Promise<string> {
  const full: NewTokenUsageLog = { sourceImageId: null, promptTokens: 0, completionTokens: 0, totalTokens: 0, durationMs: null, ...log };
  const envelope = await invokeCommand(app.server, "record_token_usage", { log: full });
  if (envelope.status !== "ok") throw new Error(`record_token_usage: ${envelope.error}`);
  return (envelope.data as { id: string }).id;
}

/** `count` rows of one feature, a second apart, written straight into the table. */
function bulk(count: number, feature: string) {
  sql(
    app.server,
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
     INSERT INTO token_usage_logs (id, provider, model_name, feature, prompt_tokens, completion_tokens, total_tokens, duration_ms, created_at)
     SELECT printf('${feature}-%05d', i), 'openai', 'gpt-4o-mini', '${feature}', 10, 5, 15, 500, datetime('now', printf('-%d seconds', i)) FROM n;`,
  );
}

async function openUsage(page: Page = app.page) {
  await page.goto(app.server.url);
  await settings(page).openGeneral();
  await page.getByRole("button", { name: "Analysis & Usage", exact: true }).click();
  await page.getByRole("heading", { level: 1, name: "Analysis & Usage" }).waitFor();
}

/**
 * Chooses an option of one of the three filter selects. The trigger is scrolled to first and
 * the scroll's event let through, since scrolling closes an open menu.
 */
async function choose(filter: "Period" | "Provider" | "Feature", option: string) {
  const trigger = app.page.getByRole("button", { name: filter, exact: true });
  await trigger.scrollIntoViewIfNeeded();
  await app.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await trigger.click();
  await app.page.getByRole("option", { name: option, exact: true }).click();
}

const tile = (label: string) => app.page.getByRole("group", { name: label, exact: true });
/** A figure's value and caption, once no earlier answer stands in for the current filters. */
async function figure(label: string): Promise<[string, string | null]> {
  await app.page.locator('.usage-body[aria-busy="false"]').waitFor();
  const shown = tile(label);
  const caption = shown.locator(".usage-caption");
  return [await shown.locator(".usage-stat-value").innerText(), (await caption.count()) ? await caption.innerText() : null];
}

/** The text of every cell, row by row. */
const cells = (rows: Locator) =>
  rows.evaluateAll((list) => list.map((row) => [...row.children].map((cell) => (cell as HTMLElement).innerText)));
const recentRows = () => app.page.locator('[data-layout="table"] .usage-recent-row:not(.usage-recent-head)');
const footer = () => app.page.getByRole("region", { name: "Recent usage" }).getByRole("status");
const loadMore = () => app.page.getByRole("button", { name: /^Load more/ });

describe("the usage screen", () => {
  it("sums, prices and captions the filtered calls, and shows logged texts as they are", async () => {
    const M = 1_000_000;
    await record({
      provider: "openai",
      modelName: "gpt-4o",
      feature: "decompose",
      promptTokens: M,
      completionTokens: M,
      totalTokens: 2 * M,
      durationMs: 1200,
    });
    await record({
      provider: "openai",
      modelName: "gpt-6-luna",
      feature: "deepen",
      promptTokens: 1000,
      completionTokens: 1000,
      totalTokens: 2000,
      durationMs: 700,
    });
    await record({
      provider: "ollama",
      modelName: "llava",
      feature: "deepen",
      promptTokens: 100,
      completionTokens: 50,
      totalTokens: 150,
      durationMs: 800,
    });
    await record({
      provider: "custom",
      modelName: "my-model",
      feature: "translate",
      promptTokens: 10,
      completionTokens: 5,
      totalTokens: 15,
    });
    const odd = await record({
      provider: "mistral",
      modelName: "<b>pixtral</b>",
      feature: "caption",
      promptTokens: 7,
      completionTokens: 3,
      totalTokens: 10,
    });
    sql(app.server, `UPDATE token_usage_logs SET created_at = 'sometime' WHERE id = '${odd}';`);
    await openUsage();

    expect(await figure("Total tokens")).toEqual(["2,002,175", "In: 1,001,117 / Out: 1,001,058"]);
    expect(await figure("Total calls")).toEqual(["5", null]);
    expect(await figure("Avg latency")).toEqual(["900ms", "Mixes different features — pick one for a clearer figure"]);
    expect(await figure("Estimated cost")).toEqual(["≈ $12.51", "Excludes your custom server's usage — its cost isn't known"]);
    const models = app.page.getByRole("region", { name: "Usage by model" });
    expect(await cells(models.locator("tbody tr"))).toEqual([
      ["gpt-4o\nOpenAI", "1", "2,000,000", "≈ $12.50"],
      ["gpt-6-luna\nOpenAI", "1", "2,000", "≈ $0.01*"],
      ["llava\nOllama", "1", "150", "$0.00"],
      ["my-model\nCustom", "1", "15", "—\nUnpriced"],
      ["<b>pixtral</b>\nMistral", "1", "10", "—\nUnpriced"],
    ]);
    expect(await models.getByText("*", { exact: true }).getAttribute("title")).toBe(
      "This model isn't in the price table, so the provider's default rates were used.",
    );
    await models.getByText("* This model isn't in the price table, so the provider's default rates were used.").waitFor();
    // The unknown feature is labelled by its text; the unreadable time shows as stored.
    expect((await cells(recentRows().filter({ hasText: "<b>pixtral</b>" })))[0]).toEqual([
      "sometime",
      "Caption",
      "Mistral",
      "<b>pixtral</b>",
      "10\n7 → 3",
      "—",
    ]);
    await app.page.screenshot({ path: artifactPath("usage-screen.png") });

    // Each narrower set of calls, with its cost and caption.
    const cases: Array<[string, Array<[Parameters<typeof choose>[0], string]>, [string, string | null]]> = [
      ["1M + 1M tokens on gpt-4o", [["Feature", "Decompose"]], ["≈ $12.50", null]],
      [
        "only ollama",
        [
          ["Feature", "All"],
          ["Provider", "Ollama"],
        ],
        ["$0.00", "Local Ollama — free"],
      ],
      ["only custom", [["Provider", "Custom"]], ["—", "Excludes your custom server's usage — its cost isn't known"]],
      ["an unknown provider", [["Provider", "Mistral"]], ["≈ $0.00", "Excludes an unrecognized provider — floor estimate"]],
    ];
    for (const [name, steps, cost] of cases) {
      for (const [filter, option] of steps) await choose(filter, option);
      expect([name, ...(await figure("Estimated cost"))]).toEqual([name, ...cost]);
    }
    expect(app.pageErrors).toEqual([]);
  });

  it("sends the provider groups as lists", async () => {
    await record({ provider: "openai", modelName: "gpt-4o", feature: "decompose", totalTokens: 5 });
    const sent: unknown[] = [];
    app.page.on("request", (request) => {
      if (request.url().endsWith("/invoke/get_token_usage_summary")) sent.push(request.postDataJSON().providers);
    });
    await openUsage();
    await tile("Total calls").waitFor();
    await choose("Provider", "Paid cloud only");
    await choose("Provider", "Local / self-hosted only");
    await expect.poll(() => sent).toEqual([null, ["openai", "anthropic", "gemini"], ["ollama", "custom"]]);
  });

  it("pages the recent calls by 50, starts again on a filter change, and stops at 1,000", async () => {
    bulk(1100, "decompose");
    bulk(3, "deepen");
    await openUsage();
    await expect.poll(() => recentRows().count()).toBe(50);
    for (const shown of [100, 150]) {
      await loadMore().click();
      await expect.poll(() => recentRows().count()).toBe(shown);
    }
    expect(await footer().innerText()).toBe("Showing the 150 most recent calls");
    await choose("Period", "Last 7 days");
    await expect.poll(() => recentRows().count()).toBe(50);

    for (let shown = 100; shown <= 1000; shown += 50) {
      await loadMore().click();
      await expect.poll(() => recentRows().count()).toBe(shown);
    }
    expect(await footer().innerText()).toBe("That's the most this list shows (1,000). Narrow the period or filters to see others.");
    expect(await loadMore().count()).toBe(0);

    await choose("Feature", "Deepen");
    await expect.poll(() => footer().innerText()).toBe("Showing all 3 calls");
  }, 120_000);

  it("filters by a legend press and stacks the recent list in a narrow window", async () => {
    await record({
      provider: "openai",
      modelName: "gpt-4o",
      feature: "decompose",
      promptTokens: 300,
      completionTokens: 100,
      totalTokens: 400,
    });
    await record({
      provider: "gemini",
      modelName: "gemini-3.5-flash",
      feature: "translate",
      promptTokens: 50,
      completionTokens: 50,
      totalTokens: 100,
    });
    await openUsage();
    const legend = (feature: string) => app.page.locator(`.usage-legend-item[data-feature="${feature}"]`);
    const segment = (feature: string) => app.page.locator(`.usage-bar-segment[data-feature="${feature}"]`);
    expect(await legend("translate").innerText()).toBe("Translate\n100 tokens · 20% · 1 call");
    await legend("translate").click();
    expect(await figure("Total tokens")).toEqual(["100", "In: 50 / Out: 50"]);
    expect(await legend("translate").getAttribute("aria-pressed")).toBe("true");
    expect(await app.page.getByRole("button", { name: "Feature", exact: true }).innerText()).toBe("Translate");
    const look = (locator: ReturnType<typeof legend>) =>
      locator.evaluate((element) => {
        const style = getComputedStyle(element);
        // The inline opacity: the computed one passes through the fade. The pressed edge is an
        // inset shadow, leaving the outline to the keyboard ring.
        return { opacity: (element as HTMLElement).style.opacity, edge: style.boxShadow.includes("inset") };
      });
    expect(await look(segment("decompose"))).toMatchObject({ opacity: "0.25" });
    expect(await look(segment("translate"))).toMatchObject({ opacity: "1" });
    expect(await look(legend("translate"))).toEqual({ opacity: "1", edge: true });
    expect(await look(legend("decompose"))).toEqual({ opacity: "0.55", edge: false });
    await app.page.screenshot({ path: artifactPath("usage-screen-feature-selected.png") });

    await legend("translate").click();
    await expect.poll(() => figure("Total tokens")).toEqual(["500", "In: 350 / Out: 150"]);

    await app.page.setViewportSize({ width: 860, height: 800 });
    const stacked = app.page.locator('[data-layout="stacked"] li');
    await expect.poll(() => stacked.count()).toBe(2);
    // Rows are filled in once they come near the view.
    await expect.poll(() => stacked.first().innerText()).toMatch(/^Translate\n· Gemini\n100\ngemini-3\.5-flash\n.+ · 50 → 50 · —$/);
    await app.page.screenshot({ path: artifactPath("usage-screen-narrow.png") });
    await app.page.setViewportSize({ width: 1280, height: 800 });
    await expect.poll(() => recentRows().count()).toBe(2);
  });

  it("clears the history after a confirmation, and keeps the dialog when the clear fails", async () => {
    await record({ provider: "openai", modelName: "gpt-4o", feature: "decompose", totalTokens: 5 });
    await record({ provider: "ollama", modelName: "llava", feature: "deepen", totalTokens: 5 });
    await openUsage();

    // A filter that matches nothing: the filtered empty box, and the panel stays.
    await choose("Feature", "Decompose");
    await choose("Provider", "Local / self-hosted only");
    await app.page.getByText("Nothing matches these filters").waitFor();
    await app.page.getByText("No calls were recorded for this combination of period, feature and provider.").waitFor();
    await app.page.getByRole("button", { name: "Clear history" }).waitFor();
    await app.page.getByRole("button", { name: "Reset filters" }).click();
    await tile("Total calls").waitFor();

    await app.page.getByRole("button", { name: "Clear history" }).click();
    const dialog = app.page.getByRole("dialog", { name: "Clear all usage history?" });
    await dialog.waitFor();
    expect(await dialog.getByRole("button", { name: "Cancel" }).evaluate((element) => element === document.activeElement)).toBe(true);
    await app.page.screenshot({ path: artifactPath("usage-clear-confirm.png") });

    await app.page.route("**/invoke/clear_token_usage_logs", (route) =>
      route.fulfill({
        contentType: "application/json",
        body: JSON.stringify({ status: "error", error: "database error: database is locked" }),
      }),
    );
    await dialog.getByRole("button", { name: "Delete all records" }).click();
    // The store's failure reads as its kind, not as the back end's raw text.
    await toast(app.page, UI_TEXTS.en.backendErrors.database).waitFor();
    await dialog.getByRole("button", { name: "Delete all records" }).waitFor();

    // The real clear, held back long enough to see it running.
    let release!: () => void;
    const held = new Promise<void>((done) => (release = done));
    await app.page.unroute("**/invoke/clear_token_usage_logs");
    await app.page.route("**/invoke/clear_token_usage_logs", async (route) => {
      await held;
      await route.continue();
    });
    await dialog.getByRole("button", { name: "Delete all records" }).click();
    const deleting = dialog.getByRole("button", { name: "Deleting…" });
    await deleting.waitFor();
    expect([await deleting.isDisabled(), await dialog.getByRole("button", { name: "Cancel" }).isDisabled()]).toEqual([true, true]);
    await app.page.keyboard.press("Escape");
    await dialog.waitFor();
    release();
    await toast(app.page, "Usage history cleared (2 records).").waitFor();
    await dialog.waitFor({ state: "detached" });
    await app.page.getByText("No usage recorded yet").waitFor();
    expect(await app.page.getByRole("button", { name: "Clear history" }).count()).toBe(0);
    expect(sql(app.server, "SELECT COUNT(*) FROM token_usage_logs;")).toBe("0");
    await app.page.screenshot({ path: artifactPath("usage-screen-empty.png") });
  });
});
