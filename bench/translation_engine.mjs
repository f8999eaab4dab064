// The background translation engine against quillnook-devserver on the bench library: what one
// pass of the engine costs besides the model call, what a reload after a sync costs for 30k
// shown tags, and how the Background Translation page behaves in Chromium while the engine runs.
// The engine and the provider's book run in Node through the page's own HTTP transport; the
// model is an instant stand-in. Each figure is printed beside a reference measured in the same
// run: the backlog command alone, and the cache read of the same 30k keys alone.
//
//   node bench/translation_engine.mjs <devserver> <data dir> <built page>
//
// Goals: a pass under 100 ms besides the model call; a reload of 30k keys under 500 ms; the
// page's main-thread tasks under 50 ms while its list refetches after every batch.
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { fileURLToPath, pathToFileURL } from "node:url";

const [devserver, dataDir, pageDir] = process.argv.slice(2);
if (!pageDir) {
  console.error("usage: translation_engine.mjs <devserver> <data dir> <built page>");
  process.exit(2);
}
const require = createRequire(new URL("../ui/package.json", import.meta.url));
const { runnerImport } = await import(pathToFileURL(require.resolve("vite")).href);
const load = async (path) => (await runnerImport(fileURLToPath(new URL(path, import.meta.url)), { logLevel: "error" })).module;
const { chromium } = require("playwright-core");

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const max = (values) => Math.max(...values);
const ms = (value) => `${value.toFixed(1)} ms`;

function startDevserver() {
  const child = spawn(devserver, ["--data-dir", dataDir, "--port", "0", "--ui", pageDir], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((done, fail) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const line = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (line) done({ url: line[1], child });
    });
    child.once("exit", (code) => fail(new Error(`devserver exited with ${code}`)));
  });
}

const { url, child } = await startDevserver();
async function command(name, args) {
  const response = await fetch(`${url}/invoke/${name}`, { method: "POST", body: JSON.stringify(args) });
  const envelope = await response.json();
  if (envelope.status !== "ok") throw new Error(`${name}: ${envelope.error}`);
  return envelope.data;
}
async function timed(fn) {
  const start = performance.now();
  const value = await fn();
  return { ms: performance.now() - start, value };
}

/** The tags of a batch prompt, each answered with Hangul. */
function answerPrompt(prompt) {
  const tags = [...prompt.matchAll(/^\d+\. (.+)$/gm)].map((match) => match[1]);
  return JSON.stringify(Object.fromEntries(tags.map((tag, i) => [tag, `번역 ${i + 1}`])));
}

try {
  const { setTransport, createHttpTransport, TagTranslationBook } = await load("./translation_engine.entry.ts");
  setTransport(createHttpTransport({ fetch, origin: url }));

  // Two thirds of the vocabulary translated already, the rest left to the engine. Screens may
  // show more tags than the library's vocabulary holds (a synced library's), so the reload
  // below also counts keys past it, up to 30k, with translations of their own.
  const catalog = await command("get_tag_catalog", { personaId: null });
  const keys = catalog.map((entry) => entry.tagKey);
  const extra = Array.from({ length: Math.max(0, 30_000 - keys.length) }, (_, i) => `synced tag ${i + 1}`);
  const translated = [...keys.filter((_, i) => i % 3 !== 0), ...extra.filter((_, i) => i % 3 !== 0)];
  for (let i = 0; i < translated.length; i += 5000) {
    await command("save_tag_translations", {
      translations: translated.slice(i, i + 5000).map((tagEn) => ({ tagEn, language: "ko", translatedText: `번역 ${tagEn.length}`, source: "local_llm" })),
    });
  }
  console.log(`library: ${keys.length} tag keys, ${extra.length} more shown keys, ${translated.length} translations into Korean`);

  // Reference: the backlog command alone, as a pass calls it.
  const backlogTimes = [];
  for (let i = 0; i < 9; i += 1) backlogTimes.push((await timed(() => command("get_untranslated_tag_backlog", { language: "ko", exclude: [], limit: 16 }))).ms);

  // Passes: the real engine and book, an instant model, no pause between batches.
  const calls = [];
  const engineBook = new TagTranslationBook({
    readEnabled: async () => "true",
    isServerReachable: async () => true,
    resolveModel: async () => ({
      kind: "ollama",
      generate: async (prompt) => {
        calls.push(performance.now());
        return { text: answerPrompt(prompt), inputTokens: 10, outputTokens: 10, totalTokens: 20 };
      },
    }),
    logUsage: (log) => void command("record_token_usage", { log }).catch(() => {}),
    queueOptions: { cooldownMs: 0 },
  });
  engineBook.setLanguage("ko");
  const BATCHES = 40;
  await new Promise((done, fail) => {
    const guard = setTimeout(() => fail(new Error(`the engine stopped after ${calls.length} batches`)), 120_000);
    engineBook.queue.subscribe(() => {
      if (calls.length >= BATCHES + 1 || engineBook.queue.getState().status === "completed") {
        clearTimeout(guard);
        done();
      }
    });
    engineBook.queue.start();
    engineBook.queue.configure({ enabled: true, model: "bench", language: "ko" });
  });
  engineBook.dispose();
  const gaps = calls.slice(1).map((at, i) => at - calls[i]);
  console.log(
    `pass besides the model call (${gaps.length} passes, 16 tags each): median ${ms(median(gaps))}, slowest ${ms(max(gaps))}; ` +
      `reference: get_untranslated_tag_backlog alone median ${ms(median(backlogTimes))}`,
  );

  // A reload after a sync with 30k tags shown.
  const shown = [...keys, ...extra].slice(0, 30_000);
  const reloadBook = new TagTranslationBook({
    readEnabled: async () => "false",
    isServerReachable: async () => false,
    resolveModel: async () => {
      throw new Error("no model in this run");
    },
    logUsage: () => {},
  });
  reloadBook.setLanguage("ko");
  await reloadBook.reconcile(shown);
  const reloads = [];
  for (let i = 0; i < 5; i += 1) reloads.push((await timed(() => reloadBook.reloadAfterSync())).ms);
  reloadBook.dispose();
  const cacheReads = [];
  for (let i = 0; i < 5; i += 1) cacheReads.push((await timed(() => command("get_cached_tag_translations", { tags: shown, language: "ko" }))).ms);
  console.log(
    `reload after a sync, ${shown.length} keys (${reloadBook.getTranslations().size} with text): median ${ms(median(reloads))}, slowest ${ms(max(reloads))}; ` +
      `reference: get_cached_tag_translations of the same keys median ${ms(median(cacheReads))}`,
  );

  // The Background Translation page in Chromium while the page's own engine works through the
  // backlog against an instant local-server stand-in.
  const requests = [];
  const model = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "content-type": "application/json" };
      if (request.method === "OPTIONS") return response.writeHead(204, cors).end();
      if (request.url === "/api/version") return response.writeHead(200, cors).end(JSON.stringify({ version: "0.7.1" }));
      if (request.url === "/api/tags") return response.writeHead(200, cors).end(JSON.stringify({ models: [] }));
      requests.push(performance.now());
      const prompt = JSON.parse(body).messages[0].content;
      response.writeHead(200, cors).end(
        JSON.stringify({
          id: "bench",
          object: "chat.completion",
          created: 0,
          model: "bench",
          choices: [{ index: 0, message: { role: "assistant", content: answerPrompt(prompt) }, finish_reason: "stop" }],
          usage: { prompt_tokens: 10, completion_tokens: 10, total_tokens: 20 },
        }),
      );
    });
  });
  await new Promise((listening) => model.listen(0, "127.0.0.1", listening));
  const modelUrl = `http://127.0.0.1:${model.address().port}`;
  for (const [key, value] of Object.entries({
    has_completed_onboarding: "true",
    app_language: "ko",
    enable_local_translation: "true",
    ollama_translation_model: "bench",
    ollama_base_url: modelUrl,
  }))
    await command("set_app_setting", { key, value });

  const browser = await chromium.launch({ executablePath: process.env.QN_CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox"] });
  try {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.addInitScript(() => {
      window.__longTasks = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) window.__longTasks.push({ at: entry.startTime, ms: entry.duration });
      }).observe({ type: "longtask", buffered: true });
    });
    let listFetches = 0;
    page.on("request", (request) => {
      if (request.url().endsWith("/invoke/list_tag_translation_status")) listFetches += 1;
    });
    await page.goto(url);
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: "Background Translation", exact: true }).click();
    await page.getByRole("heading", { level: 1, name: "Background Translation" }).waitFor();
    const openedAt = await page.evaluate(() => performance.now());
    const before = requests.length;
    const fetchesBefore = listFetches;
    await page.waitForTimeout(20_000);
    const tasks = await page.evaluate((since) => window.__longTasks.filter((task) => task.at >= since).map((task) => task.ms), openedAt);
    console.log(
      `Background Translation page over 20 s: ${requests.length - before} batches, the list fetched ${listFetches - fetchesBefore} times; ` +
        `main-thread tasks over 50 ms: ${tasks.length}${tasks.length ? ` (longest ${ms(max(tasks))})` : ""}`,
    );
  } finally {
    await browser.close();
    model.close();
  }
} finally {
  child.kill();
}
