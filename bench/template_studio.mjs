// The Template Studio in Chromium against quillnook-devserver on a generated library of 1,000
// folders and 10,000 templates of 30 tags: the first rows after the view opens, a search
// keystroke to its results, and the frames while the fully expanded tree scrolls; then, on a
// library of 5,000 templates, the export from the click to the written file. The reference,
// measured in the same run: the two list commands the screen waits on, called over HTTP.
//
//   node bench/template_studio.mjs <devserver> <built page>
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { templateLibrary, templateLibrarySql } from "./template_library.mjs";
import { startDevserver } from "./support/devserver.mjs";

const [devserver, pageDir] = process.argv.slice(2);
if (!devserver || !pageDir) throw new Error("usage: node bench/template_studio.mjs <devserver> <built page>");
const require = createRequire(new URL("../ui/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const RUNS = 5;
const sorted = (values) => [...values].sort((a, b) => a - b);
const median = (values) => sorted(values)[Math.floor(values.length / 2)];
const percentile = (values, p) => sorted(values)[Math.min(values.length - 1, Math.floor(values.length * p))];
const ms = (value) => `${value.toFixed(1)} ms`;

async function startLibrary(library) {
  const root = mkdtempSync(join(tmpdir(), "qn-bench-templates-"));
  const dataDir = join(root, "com.quillnook.app");
  const home = join(root, "home");
  const { url, child } = await startDevserver(devserver, dataDir, pageDir, {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
  });
  // The schema exists once the devserver listens; the rows go in as one transaction.
  execFileSync("sqlite3", [join(dataDir, "quillnook.db")], {
    input: templateLibrarySql(library),
    maxBuffer: 1 << 30,
  });
  await command(url, "set_app_setting", {
    key: "has_completed_onboarding",
    value: "true",
  });
  return {
    url,
    root,
    stop() {
      child.kill("SIGTERM");
      rmSync(root, { recursive: true, force: true });
    },
  };
}

async function command(url, name, args = {}) {
  const start = performance.now();
  const response = await fetch(`${url}/invoke/${name}`, {
    method: "POST",
    body: JSON.stringify(args),
  });
  const body = await response.text();
  const envelope = JSON.parse(body);
  if (envelope.status !== "ok") throw new Error(`${name}: ${envelope.error}`);
  return {
    ms: performance.now() - start,
    bytes: body.length,
    data: envelope.data,
  };
}

async function openStudio(browser, url) {
  const context = await browser.newContext({
    viewport: { width: 1440, height: 900 },
  });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector(".app-titlebar-title", { timeout: 60_000 });
  const start = Date.now();
  await page.getByRole("button", { name: "Templates", exact: true }).click();
  await page.waitForSelector(".template-folder-row", { timeout: 60_000 });
  return { context, page, firstRows: Date.now() - start };
}

/** Types into the search field in the page and waits for the frame that shows the results. */
const searchKeystroke = (page, text) =>
  page.evaluate(
    (value) =>
      new Promise((done) => {
        const input = document.querySelector(".template-search input");
        const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        const start = performance.now();
        setValue.call(input, value);
        input.dispatchEvent(new Event("input", { bubbles: true }));
        requestAnimationFrame(() =>
          setTimeout(() =>
            done({
              ms: performance.now() - start,
              rows: document.querySelectorAll('[role="list"] [role="listitem"]').length,
            }),
          ),
        );
      }),
    text,
  );

/**
 * Scrolls the list 80 px a frame to its end and back up, and gives the frame intervals; with
 * `plain`, a bare element of the same height over the page instead, the reference of the run.
 */
const scrollFrames = (page, plain = false) =>
  page.evaluate(
    (bare) =>
      new Promise((done) => {
        let list = document.querySelector(".template-list");
        if (bare) {
          const height = list.scrollHeight;
          list = document.createElement("div");
          list.style.cssText = "position:fixed;inset:0;overflow-y:auto;z-index:9999;background:#111";
          list.innerHTML = `<div style="height:${height}px"></div>`;
          document.body.append(list);
        }
        const frames = [];
        let last = performance.now();
        let direction = 1;
        let count = 0;
        const step = (now) => {
          frames.push(now - last);
          last = now;
          list.scrollTop += 80 * direction;
          if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) direction = -1;
          if (++count < 600) requestAnimationFrame(step);
          else {
            if (bare) list.remove();
            done({ frames: frames.slice(2), height: list.scrollHeight });
          }
        };
        requestAnimationFrame((now) => {
          last = now;
          requestAnimationFrame(step);
        });
      }),
    plain,
  );

const browser = await chromium.launch({
  executablePath: process.env.QN_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox"],
});
const large = await startLibrary(templateLibrary({ folders: 1000, templates: 10000, tags: 30 }));
try {
  const templatesList = [];
  const foldersList = [];
  for (let run = 0; run < 3; run++) {
    templatesList.push(await command(large.url, "list_prompt_templates"));
    foldersList.push(await command(large.url, "list_template_folders"));
  }

  const firstRows = [];
  let page;
  for (let run = 0; run < RUNS; run++) {
    const opened = await openStudio(browser, large.url);
    firstRows.push(opened.firstRows);
    if (run < RUNS - 1) await opened.context.close();
    else page = opened.page;
  }

  const keystrokes = [];
  for (let round = 0; round < 3; round++) {
    for (const text of ["g", "go", "gol", "gold", "gold 1", ""]) keystrokes.push(await searchKeystroke(page, text));
  }
  const typed = keystrokes.filter((_, index) => index % 6 !== 5);

  // "No Persona" keeps every template here and opens every folder of the filtered tree.
  await page.getByRole("button", { name: "Filter by persona" }).click();
  await page.getByRole("option", { name: "No Persona" }).click();
  await page.waitForFunction(() => document.querySelectorAll(".template-folder-row[aria-expanded='true']").length > 2);
  const scrolled = await scrollFrames(page);
  const plainFrames = (await scrollFrames(page, true)).frames;
  const mounted = await page.evaluate(() => document.querySelectorAll(".template-list [role='treeitem']").length);

  console.log(`first rows after the view opens: median ${ms(median(firstRows))} (runs ${firstRows.map(ms).join(", ")}); goal under 1 s`);
  console.log(
    `search keystroke to its results drawn: median ${ms(median(typed.map((entry) => entry.ms)))}, slowest ${ms(Math.max(...typed.map((entry) => entry.ms)))} ` +
      `(${typed[3].rows} rows for "gold"); goal under 50 ms`,
  );
  const frames = scrolled.frames;
  console.log(
    `scrolling the expanded tree (${(scrolled.height / 1000).toFixed(0)}k px, ${mounted} rows mounted): frames p50 ${ms(percentile(frames, 0.5))}, ` +
      `p95 ${ms(percentile(frames, 0.95))}, ${frames.filter((frame) => frame > 20).length} of ${frames.length} over 20 ms; goal under 20 ms`,
  );
  console.log(
    `reference: a bare element of the same height scrolled the same way: p50 ${ms(percentile(plainFrames, 0.5))}, ` +
      `p95 ${ms(percentile(plainFrames, 0.95))}, ${plainFrames.filter((frame) => frame > 20).length} of ${plainFrames.length} over 20 ms`,
  );
  console.log(
    `reference over HTTP: list_prompt_templates median ${ms(median(templatesList.map((entry) => entry.ms)))} (${(templatesList[0].bytes / 1e6).toFixed(1)} MB), ` +
      `list_template_folders median ${ms(median(foldersList.map((entry) => entry.ms)))}`,
  );
  await page.context().close();
} finally {
  large.stop();
}

const exportLibrary = await startLibrary(templateLibrary({ folders: 1000, templates: 5000, tags: 30 }));
try {
  const clicks = [];
  for (let run = 0; run < 3; run++) {
    const target = join(exportLibrary.root, `export-${run}.json`);
    await fetch(`${exportLibrary.url}/test/dialog`, {
      method: "POST",
      body: JSON.stringify({ answers: [[target]] }),
    });
    const { context, page } = await openStudio(browser, exportLibrary.url);
    const start = Date.now();
    await page.getByRole("button", { name: "Save every template to a JSON file" }).click();
    await page.locator("[data-toast-viewport] [role=alert]").filter({ hasText: "Saved to " }).waitFor({ timeout: 60_000 });
    clicks.push(Date.now() - start);
    if (!existsSync(target)) throw new Error("the export was not written");
    await context.close();
  }
  const reference = await command(exportLibrary.url, "list_prompt_templates");
  // The same save without the page: the written file's text sent straight to the command.
  const contents = await readFile(join(exportLibrary.root, "export-0.json"), "utf8");
  const direct = join(exportLibrary.root, "direct.json");
  await fetch(`${exportLibrary.url}/test/dialog`, { method: "POST", body: JSON.stringify({ answers: [[direct]] }) });
  const saved = await command(exportLibrary.url, "save_export_file", { kind: "json", suggestedName: "x.json", contents });
  console.log(
    `export of 5,000 templates, click to written file: median ${ms(median(clicks))} (runs ${clicks.map(ms).join(", ")}); goal under 2 s; ` +
      `reference over HTTP: list_prompt_templates ${ms(reference.ms)}, save_export_file of the same ${(contents.length / 1e6).toFixed(1)} MB ${ms(saved.ms)}`,
  );
} finally {
  exportLibrary.stop();
  await browser.close();
}
