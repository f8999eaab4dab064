// Measures the vault screen in Chromium against quillnook-devserver on a prepared data folder:
// from the vault's opening (the frame's title bar drawn, which is when the page shows its start
// view) to the first image card and to the first chip of the tag cloud. The first run is the
// first opening after the devserver started (the tag aggregates are cold then); the others are
// later openings in fresh browser contexts. The reference, measured in the same run: the page's
// own load up to the title bar, and the commands the figures wait on, called straight over HTTP
// (the tag catalogue the cloud reads, and the whole chunk list that it no longer needs).
//
//   node bench/library_screens.mjs <devserver> <data dir> <built page>
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startDevserver } from "./support/devserver.mjs";

const [devserver, dataDir, pageDir] = process.argv.slice(2);
const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), "../ui/package.json"));
const { chromium } = require("playwright-core");

const RUNS = 5;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;

async function timedCommand(url, command, args) {
  const start = performance.now();
  const response = await fetch(`${url}/invoke/${command}`, { method: "POST", body: JSON.stringify(args) });
  const body = await response.text();
  const envelope = JSON.parse(body);
  if (envelope.status !== "ok") throw new Error(`${command}: ${envelope.error}`);
  return { ms: performance.now() - start, bytes: body.length, data: envelope.data };
}

const { url, child } = await startDevserver(devserver, dataDir, pageDir);
const browser = await chromium.launch({ executablePath: process.env.QN_CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
  const frame = [];
  const cards = [];
  const cloud = [];
  for (let run = 0; run < RUNS; run++) {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    const start = performance.now();
    await page.goto(url, { waitUntil: "commit" });
    await page.waitForSelector(".app-titlebar-title", { timeout: 60_000 });
    const opened = performance.now();
    frame.push(opened - start);
    await page.waitForSelector(".source-card", { timeout: 60_000 });
    cards.push(performance.now() - opened);
    await page.waitForSelector('[data-testid="tag-cloud"] .tag-chip', { timeout: 120_000 });
    cloud.push(performance.now() - opened);
    await context.close();
  }
  const pageOf = await timedCommand(url, "search_vault_images_paginated", {
    input: { personaId: null, unmappedOnly: false, tags: [], matchMode: "AND", query: null, subjectTypes: [], cursor: null, limit: 24 },
  });
  const catalog = await timedCommand(url, "get_tag_catalog", { personaId: null });
  const chunks = await timedCommand(url, "list_all_prompt_chunks", {});
  const later = (values) => median(values.slice(1));
  console.log(`first cards after the vault opens: first opening ${seconds(cards[0])}, later median ${seconds(later(cards))} (runs ${cards.map(seconds).join(", ")}); goal under 1.5 s`);
  console.log(`tag cloud after the vault opens:   first opening ${seconds(cloud[0])}, later median ${seconds(later(cloud))} (runs ${cloud.map(seconds).join(", ")}); goal under 3 s`);
  console.log(
    `reference: page load to the title bar ${seconds(median(frame))}; over HTTP: first gallery page ${pageOf.ms.toFixed(0)} ms, ` +
      `get_tag_catalog ${catalog.ms.toFixed(0)} ms warm (${catalog.data.length} tags), ` +
      `list_all_prompt_chunks ${chunks.ms.toFixed(0)} ms (${chunks.data.length} chunks, ${(chunks.bytes / 1e6).toFixed(1)} MB)`,
  );
} finally {
  await browser.close();
  child.kill("SIGTERM");
}
