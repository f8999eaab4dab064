// Measures the usage screen (Settings › Analysis & Usage) in Chromium against quillnook-devserver
// on a data folder of 200k usage records spread over the last 89 days (5 providers, 12 models,
// 3 features; written with sqlite3 once the devserver has made the schema):
//   - the four figures drawn, from the press on "Analysis & Usage" (each opening in a fresh
//     browser context, so nothing is cached in the page);
//   - a filter change redrawn (period, then a feature chosen in the legend): figures, bar, model
//     table and recent list all from the new answers;
//   - 1,000 recent rows drawn, from the end of their answer (the 19th press of Load more, which
//     draws the 50 rows it adds); beside it, all 1,000 drawn anew when the list turns stacked.
// Reference, in the same run: the five commands the screen sends on opening, called over HTTP.
//
//   node bench/usage_screen.mjs <devserver> [built page, default ui/dist]
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { startDevserver } from "./support/devserver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const [devserver, pageDir = resolve(here, "../ui/dist")] = process.argv.slice(2);
if (!devserver) throw new Error("usage: node bench/usage_screen.mjs <devserver> [built page]");
const require = createRequire(join(here, "../ui/package.json"));
const { chromium } = require("playwright-core");

const ROWS = 200_000;
const RUNS = 5;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(0)} ms`;
const spread = (values) => `median ${ms(median(values))}, runs ${values.map(ms).join(", ")}`;

const startDevserverOver = (dataDir) => startDevserver(devserver, dataDir, pageDir);

async function stop(child) {
  const exited = new Promise((done) => child.once("exit", done));
  child.kill("SIGTERM");
  await exited;
}

async function invoke(url, command, args) {
  const start = performance.now();
  const response = await fetch(`${url}/invoke/${command}`, {
    method: "POST",
    body: JSON.stringify(args),
  });
  const envelope = await response.json();
  if (envelope.status !== "ok") throw new Error(`${command}: ${envelope.error}`);
  return { ms: performance.now() - start, data: envelope.data };
}

// Five providers with their models; durations missing on one call in ten.
const USAGE_ROWS = `
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS}),
models(k, provider, model) AS (VALUES
  (0, 'openai', 'gpt-4o'), (1, 'openai', 'gpt-4o-mini'), (2, 'openai', 'gpt-5.4-mini'),
  (3, 'anthropic', 'claude-haiku-4-5-20251001'), (4, 'anthropic', 'claude-sonnet-4-5'), (5, 'anthropic', 'claude-opus-4-1'),
  (6, 'gemini', 'gemini-3.5-flash'), (7, 'gemini', 'gemini-2.5-pro'), (8, 'ollama', 'llava:13b'),
  (9, 'ollama', 'qwen2.5vl:7b'), (10, 'custom', 'my-vision'), (11, 'custom', 'my-translate'))
INSERT INTO token_usage_logs (id, provider, model_name, feature, prompt_tokens, completion_tokens, total_tokens, duration_ms, created_at)
SELECT printf('usage-%06d', i), provider, model,
       CASE (i * 7) % 3 WHEN 0 THEN 'decompose' WHEN 1 THEN 'deepen' ELSE 'translate' END,
       (i * 7919) % 5000, (i * 104729) % 2000, (i * 7919) % 5000 + (i * 104729) % 2000,
       CASE WHEN i % 10 = 0 THEN NULL ELSE (i * 31337) % 20000 END,
       datetime('now', printf('-%d seconds', (i * 48271) % (89 * 86400)))
FROM n JOIN models ON models.k = (i * 13) % 12;
`;

const root = mkdtempSync(join(tmpdir(), "qn-bench-usage-"));
const dataDir = join(root, "com.quillnook.app");
let server;
let browser;
try {
  // The devserver makes the schema; the rows go in while it is stopped.
  server = await startDevserverOver(dataDir);
  await invoke(server.url, "set_app_setting", {
    key: "has_completed_onboarding",
    value: "true",
  });
  await stop(server.child);
  execFileSync("sqlite3", [join(dataDir, "quillnook.db")], {
    input: USAGE_ROWS,
  });
  server = await startDevserverOver(dataDir);
  const { url } = server;

  browser = await chromium.launch({
    executablePath: process.env.QN_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--no-sandbox"],
  });
  const opening = [];
  const periodChange = [];
  const legendChange = [];
  const thousandRows = [];
  const fullDraw = [];
  for (let run = 0; run < RUNS; run++) {
    const context = await browser.newContext({
      viewport: { width: 1440, height: 900 },
    });
    const page = await context.newPage();
    await page.goto(url);
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("heading", { level: 1, name: "General" }).waitFor();

    // Every timing runs in the page: it starts with a press and ends one frame after the DOM
    // shows what was waited for.
    await page.evaluate(() => {
      window.__until = (ready, act) =>
        new Promise((done) => {
          const start = performance.now();
          const observer = new MutationObserver(check);
          function check() {
            if (!ready()) return;
            observer.disconnect();
            requestAnimationFrame(() => done(performance.now() - start));
          }
          observer.observe(document.body, {
            subtree: true,
            childList: true,
            attributes: true,
            characterData: true,
          });
          act();
        });
      window.__settled = () => {
        const body = document.querySelector(".usage-body");
        const recent = body?.querySelector("[data-layout]");
        const cost = [...(body?.querySelectorAll(".usage-stat-value") ?? [])][3];
        return (
          body?.getAttribute("aria-busy") === "false" &&
          recent?.getAttribute("aria-busy") === "false" &&
          cost?.textContent !== "—" &&
          !!body.querySelector("tbody tr")
        );
      };
      window.__press = (text) => [...document.querySelectorAll("button")].find((button) => button.textContent.trim() === text).click();
    });

    opening.push(await page.evaluate(() => window.__until(window.__settled, () => window.__press("Analysis & Usage"))));

    await page.getByRole("button", { name: "Period", exact: true }).click();
    const option = page.getByRole("option", {
      name: "Last 30 days",
      exact: true,
    });
    await option.waitFor();
    periodChange.push(
      await option.evaluate((element) =>
        window.__until(
          () => window.__settled() && document.querySelector('[aria-label="Period"]').textContent === "Last 30 days",
          () => element.click(),
        ),
      ),
    );
    legendChange.push(
      await page.evaluate(() =>
        window.__until(
          () =>
            window.__settled() &&
            document.querySelector('.usage-legend-item[data-feature="deepen"]').getAttribute("aria-pressed") === "true",
          () => document.querySelector('.usage-legend-item[data-feature="deepen"]').click(),
        ),
      ),
    );

    // Up to 950 rows, then the press that brings 1,000: timed from the end of that answer.
    const rows = () => document.querySelectorAll('[data-layout="table"] .usage-recent-row:not(.usage-recent-head)').length;
    for (let shown = 100; shown <= 950; shown += 50) {
      await page.getByRole("button", { name: "Load more (+50)" }).click();
      await page.waitForFunction(
        (count) => document.querySelectorAll('[data-layout="table"] .usage-recent-row:not(.usage-recent-head)').length === count,
        shown,
      );
    }
    thousandRows.push(
      await page.evaluate(
        (rowCount) =>
          new Promise((done) => {
            const count = new Function(`return (${rowCount})()`);
            const observer = new MutationObserver(() => {
              if (count() !== 1000) return;
              observer.disconnect();
              requestAnimationFrame(() => {
                const answer = performance
                  .getEntriesByType("resource")
                  .filter((entry) => entry.name.endsWith("/invoke/list_recent_token_usage"))
                  .at(-1);
                done(performance.now() - answer.responseEnd);
              });
            });
            observer.observe(document.body, { subtree: true, childList: true });
            [...document.querySelectorAll("button")].find((button) => button.textContent.startsWith("Load more")).click();
          }),
        rows.toString(),
      ),
    );
    // For comparison, all 1,000 drawn anew: the list's room narrowed below 480 px, so it stacks.
    fullDraw.push(
      await page.evaluate(() =>
        window.__until(
          () => document.querySelectorAll('[data-layout="stacked"] li').length === 1000,
          () => (document.querySelector("[data-layout]").style.width = "400px"),
        ),
      ),
    );
    await context.close();
  }

  // The five commands of the opening, over HTTP, one after the other as the command thread runs them.
  const all = { startDate: null, endDate: null, feature: null, providers: null };
  const reference = [];
  for (let run = 0; run < RUNS; run++) {
    const calls = [
      await invoke(url, "get_token_usage_summary", { ...all, model: null }),
      await invoke(url, "get_token_usage_feature_breakdown", { startDate: null, endDate: null, providers: null }),
      await invoke(url, "get_token_usage_by_model", all),
      await invoke(url, "list_recent_token_usage", { ...all, limit: 51 }),
      await invoke(url, "get_token_usage_by_model", all),
    ];
    reference.push(calls.map((call) => call.ms));
  }
  const sums = reference.map((calls) => calls.reduce((a, b) => a + b, 0));
  const each = [0, 1, 2, 3].map((index) => median(reference.map((calls) => calls[index])));
  const recent1001 = await invoke(url, "list_recent_token_usage", { ...all, limit: 1001 });
  const summary = await invoke(url, "get_token_usage_summary", { ...all, model: null });

  console.log(`usage records: ${summary.data.totalCalls}`);
  console.log(`figures drawn after opening the page:  ${spread(opening)}; goal under 500 ms`);
  console.log(`redrawn after a period change:         ${spread(periodChange)}; goal under 300 ms`);
  console.log(`redrawn after a legend press:          ${spread(legendChange)}; goal under 300 ms`);
  console.log(`1,000 recent rows drawn after answer:  ${spread(thousandRows)}; goal under 100 ms`);
  console.log(`  (all 1,000 drawn anew, stacked:      ${spread(fullDraw)})`);
  console.log(
    `reference over HTTP: the opening's five commands ${spread(sums)} together (summary ${ms(each[0])}, ` +
      `feature breakdown ${ms(each[1])}, by model ${ms(each[2])}, recent 51 ${ms(each[3])}); recent 1001 ${ms(recent1001.ms)}`,
  );
} finally {
  await browser?.close();
  if (server) await stop(server.child).catch(() => {});
  rmSync(root, { recursive: true, force: true });
}
