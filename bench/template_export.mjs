// The export of 5,000 templates of 30 tags from the Template Studio, from the click to the "Saved
// to" notice, in the app's own engine (WebKitGTK, its MiniBrowser driven by Debian's
// WebKitWebDriver on an Xvfb of its own) and, in the same run, in Chromium (over the DevTools
// protocol, without a network observer), both against one
// quillnook-devserver whose dialog answers at once. Each engine exports three times from a
// freshly opened Studio and gives its median; beside it the longest gap between two frames while
// the export ran (the window blocked that long) and what the button said meanwhile. The
// reference: the same save sent straight over HTTP from Node.
//
//   node bench/template_export.mjs <devserver> <built page>
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchCdpBrowser } from "./support/cdpPage.mjs";
import { startDevserver } from "./support/devserver.mjs";
import { templateLibrary, templateLibrarySql } from "./template_library.mjs";

const [devserver, pageDir] = process.argv.slice(2);
if (!devserver || !pageDir)
  throw new Error(
    "usage: node bench/template_export.mjs <devserver> <built page>",
  );
const uiDir = join(dirname(fileURLToPath(import.meta.url)), "../ui");
const { runnerImport } = await import(
  pathToFileURL(join(uiDir, "node_modules/vite/dist/node/index.js")).href
);
const { module: webkitDriver } = await runnerImport(
  join(uiDir, "e2e/support/webkit.ts"),
  { logLevel: "error" },
);

const CLICKS = 3;
const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(0)} ms`;

const root = mkdtempSync(join(tmpdir(), "qn-bench-export-"));
const dataDir = join(root, "com.quillnook.app");
const home = join(root, "home");
const server = await startDevserver(devserver, dataDir, pageDir, {
  ...process.env,
  HOME: home,
  XDG_DATA_HOME: join(home, "data"),
  XDG_CACHE_HOME: join(home, "cache"),
});
execFileSync("sqlite3", [join(dataDir, "quillnook.db")], {
  input: templateLibrarySql(
    templateLibrary({ folders: 1000, templates: 5000, tags: 30 }),
  ),
  maxBuffer: 1 << 30,
});

async function command(name, args = {}) {
  const start = performance.now();
  const response = await fetch(`${server.url}/invoke/${name}`, {
    method: "POST",
    body: JSON.stringify(args),
  });
  const envelope = JSON.parse(await response.text());
  if (envelope.status !== "ok") throw new Error(`${name}: ${envelope.error}`);
  return { ms: performance.now() - start, data: envelope.data };
}
const answerDialog = (path) =>
  fetch(`${server.url}/test/dialog`, {
    method: "POST",
    body: JSON.stringify({ answers: [[path]] }),
  });

/**
 * In the page: clicks the export button and follows every frame until the notice shows; answers
 * the time, the longest frame gap and the button's first other text.
 */
function exportInPage() {
  return new Promise((done) => {
    const button = document.querySelector(
      'button[aria-label="Save every template to a JSON file"]',
    );
    const idle = button.textContent;
    let busyText = null;
    const start = performance.now();
    let last = start;
    let longest = 0;
    const frame = (now) => {
      longest = Math.max(longest, now - last);
      last = now;
      if (busyText === null && button.textContent !== idle)
        busyText = button.textContent;
      const notice = [
        ...document.querySelectorAll("[data-toast-viewport] [role=alert]"),
      ].find((toast) => toast.textContent.includes("Saved to "));
      if (notice) done({ ms: performance.now() - start, longest, busyText });
      else requestAnimationFrame(frame);
    };
    button.click();
    requestAnimationFrame(frame);
  });
}

const OPEN_STUDIO = () => {
  localStorage.setItem("uiLanguage", "en");
  [...document.querySelectorAll("button")]
    .find((button) => button.textContent.trim() === "Templates")
    .click();
};
const STUDIO_READY = () =>
  document.querySelectorAll(".template-folder-row").length > 0;

async function webkitRounds() {
  const session = await webkitDriver.startWebKit();
  const { page } = session;
  const rounds = [];
  try {
    await page.setViewport(1440, 900);
    for (let round = 0; round < CLICKS; round++) {
      await page.goto(server.url);
      await page.waitFor(
        () => document.querySelector(".app-titlebar-title") !== null,
      );
      await page.evaluate(OPEN_STUDIO);
      await page.waitFor(STUDIO_READY);
      const target = join(root, `webkit-${round}.json`);
      await answerDialog(target);
      rounds.push(await page.evaluate(exportInPage));
      if (!existsSync(target))
        throw new Error("WebKitGTK: the export was not written");
    }
  } finally {
    await session.close();
  }
  return rounds;
}

// Chromium over the DevTools protocol without its Network domain, as the app's window runs the
// page: Playwright observes every request body, which put seconds of copying into this export.
async function chromiumRounds() {
  const browser = await launchCdpBrowser(process.env.QN_CHROMIUM ?? "/usr/bin/chromium", ["--no-sandbox"]);
  const rounds = [];
  try {
    for (let round = 0; round < CLICKS; round++) {
      const page = await browser.newPage("about:blank");
      await page.send("Emulation.setDeviceMetricsOverride", { width: 1440, height: 900, deviceScaleFactor: 1, mobile: false });
      await page.send("Page.enable");
      await page.send("Page.navigate", { url: server.url });
      await page.waitForFunction(() => document.querySelector(".app-titlebar-title") !== null, null, { timeout: 120_000 });
      await page.evaluate(OPEN_STUDIO);
      await page.waitForFunction(STUDIO_READY, null, { timeout: 120_000 });
      const target = join(root, `chromium-${round}.json`);
      await answerDialog(target);
      rounds.push(await page.evaluate(exportInPage));
      if (!existsSync(target)) throw new Error("Chromium: the export was not written");
      await page.close();
    }
  } finally {
    await browser.close();
  }
  return rounds;
}

const describe = (engine, rounds) =>
  `${engine}: click to notice median ${ms(median(rounds.map((r) => r.ms)))} (clicks ${rounds.map((r) => ms(r.ms)).join(", ")}); ` +
  `longest frame gap median ${ms(median(rounds.map((r) => r.longest)))} (${rounds.map((r) => ms(r.longest)).join(", ")}); ` +
  `the button said ${JSON.stringify(rounds[0].busyText)}`;

try {
  const webkit = await webkitRounds();
  const chromiumRun = await chromiumRounds();
  // The files the two engines wrote differ only in their export time.
  const strip = (path) =>
    readFileSync(path, "utf8").replace(/"exportedAt": "[^"]*"/, "");
  if (
    strip(join(root, "webkit-0.json")) !== strip(join(root, "chromium-0.json"))
  )
    throw new Error("the two engines wrote different files");
  const contents = readFileSync(join(root, "webkit-0.json"), "utf8");
  const list = await command("list_prompt_templates");
  await answerDialog(join(root, "direct.json"));
  const direct = await command("save_export_file", {
    kind: "json",
    suggestedName: "x.json",
    contents,
  });
  console.log(
    `export of 5,000 templates of 30 tags (${(Buffer.byteLength(contents) / 1e6).toFixed(1)} MB); goal under 3 s in WebKitGTK`,
  );
  console.log(describe("WebKitGTK", webkit));
  console.log(describe("Chromium", chromiumRun));
  console.log(
    `reference over HTTP from Node: list_prompt_templates ${ms(list.ms)}, save_export_file of the same file ${ms(direct.ms)}`,
  );
} finally {
  server.child.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
}
