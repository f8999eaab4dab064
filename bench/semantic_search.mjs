// Semantic tag search at library scale, each figure beside a reference measured in the same run:
//   - every script the first screen fetches (gzip, counted as the page budget counts them) and
//     what the embedding runtime adds elsewhere;
//   - the stored vectors of 5k and 30k tags read and decoded as the page does (reference: the
//     bare HTTP answer);
//   - at 30k tags, the lexical ranking of one keystroke and the similarity scan over all vectors
//     (reference: a plain dot-product loop over the same vectors);
//   - 5k tags embedded by the page's worker from the model-hub stand-in while the longest
//     main-thread task is watched (reference: the same page left idle), with the tags/s;
//   - the fixture model's tags/s in Node, and Tag Insights' first rows after entering the view
//     with the catalogue warm (30k tags).
//
//   node bench/semantic_search.mjs <devserver> <built page (test-endpoints mode)> <built page (normal)>
//     <the normal page's chunk graph (build/page-chunks.json as its build wrote it)> [stored]
// With "stored" last, only the stored vectors and the ranking at 30k are measured.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { firstScreenScripts } from "../scripts/page-scripts.mjs";

const [devserver, testPageDir, pageDir, pageGraph, only] =
  process.argv.slice(2);
const ui = join(dirname(fileURLToPath(import.meta.url)), "../ui");
const require = createRequire(join(ui, "package.json"));
const { chromium } = require("playwright-core");
const { runnerImport } = require("vite");

const load = async (file) =>
  (await runnerImport(join(ui, file), { logLevel: "error", root: ui })).module;
const { rankTagSearch, tagKeysOf } = await load(
  "src/analysis/semantic/rankTagSearch.ts",
);
const { rankBySimilarity, encodeEmbedding, EMBEDDING_MODEL_ID } = await load(
  "src/analysis/semantic/vectors.ts",
);
const { vectorsOfRows } = await load("src/analysis/semantic/reconcile.ts");
const hubModule = await load("e2e/standins/modelHub.ts");

const DIM = 384;
const ms = (value) => `${value.toFixed(1)} ms`;
const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const timed = (fn) => {
  const start = performance.now();
  const value = fn();
  return { ms: performance.now() - start, value };
};

// 1. Script sizes.
const PAGE_BUDGET = 300 * 1024;
function scriptSizes(dir) {
  const page = firstScreenScripts(pageGraph, dir);
  const gz = (file) =>
    gzipSync(readFileSync(join(dir, file)), { level: 9 }).length;
  const assets = readdirSync(join(dir, "assets"));
  const worker = assets.find((f) => f.startsWith("embedding.worker-"));
  const wasm = assets.find((f) => f.endsWith(".wasm"));
  const firstScreen = [...page.files, page.largestTable];
  return {
    firstScreen: page.total,
    files: firstScreen.length,
    worker: worker ? gz(`assets/${worker}`) : 0,
    wasm: wasm ? gz(`assets/${wasm}`) : 0,
    leaked: firstScreen.some(({ file }) =>
      /onnxruntime|InferenceSession/.test(
        readFileSync(join(dir, file), "utf8"),
      ),
    ),
  };
}
const sizes = scriptSizes(pageDir);
console.log(
  `first screen's scripts: ${sizes.firstScreen} bytes gzip in ${sizes.files} files (goal: within the page budget, ${PAGE_BUDGET}); runtime in them: ${sizes.leaked ? "YES" : "no"}; ` +
    `loaded by the worker on first use: worker ${sizes.worker} bytes gzip, runtime .wasm ${sizes.wasm} bytes gzip`,
);

// A devserver on a fresh data folder.
function startDevserver(ui) {
  const root = mkdtempSync(join(tmpdir(), "qn-bench-semantic-"));
  const child = spawn(
    devserver,
    ["--data-dir", join(root, "com.quillnook.app"), "--port", "0", "--ui", ui],
    {
      stdio: ["ignore", "pipe", "inherit"],
      env: {
        ...process.env,
        HOME: root,
        XDG_DATA_HOME: root,
        XDG_CACHE_HOME: join(root, "cache"),
      },
    },
  );
  return new Promise((done, fail) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const line = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (line)
        done({
          url: line[1],
          dataDir: join(root, "com.quillnook.app"),
          stop: () => (
            child.kill("SIGTERM"),
            rmSync(root, { recursive: true, force: true })
          ),
        });
    });
    child.once("exit", (code) =>
      fail(new Error(`devserver exited with ${code}`)),
    );
  });
}

async function invoke(url, command, args = {}) {
  const response = await fetch(`${url}/invoke/${command}`, {
    method: "POST",
    body: JSON.stringify(args),
  });
  const text = await response.text();
  return { text, envelope: JSON.parse(text) };
}

function randomUnit(seed) {
  let s = seed * 2654435761 || 1;
  const v = new Float32Array(DIM);
  let norm = 0;
  for (let i = 0; i < DIM; i++) {
    s = (s * 1103515245 + 12345) & 0x7fffffff;
    v[i] = s / 0x7fffffff - 0.5;
    norm += v[i] * v[i];
  }
  norm = Math.sqrt(norm);
  for (let i = 0; i < DIM; i++) v[i] /= norm;
  return v;
}

const tagName = (i) =>
  `tag ${i.toString(36)} ${["light", "dress", "hair", "glow", "portrait"][i % 5]}`;

// 2 and 3. Stored vectors, then ranking at 30k.
{
  const server = await startDevserver(pageDir);
  try {
    let stored = 0;
    for (const target of [5000, 30000]) {
      for (; stored < target; stored += 500) {
        const entries = Array.from({ length: 500 }, (_, i) => {
          const n = stored + i;
          return {
            tagKey: tagName(n),
            tagText: tagName(n),
            modelId: EMBEDDING_MODEL_ID,
            dim: DIM,
            embedding: encodeEmbedding(randomUnit(n + 1)),
          };
        });
        const { envelope } = await invoke(server.url, "save_tag_embeddings", {
          entries,
        });
        if (envelope.status !== "ok") throw new Error(envelope.error);
      }
      const read = [];
      const parsed = [];
      const decoded = [];
      const bare = [];
      let vectors;
      // The devserver gives a slow reader of a very large answer up after its write time-out; a
      // run cut off that way is told and left out.
      for (let run = 0; run < 3; run++) {
        try {
          let start = performance.now();
          const response = await fetch(
            `${server.url}/invoke/list_all_tag_embeddings`,
            { method: "POST", body: "{}" },
          );
          const text = await response.text();
          bare.push(performance.now() - start);
          // As the page's transport reads an answer (its JSON parsed whole), then as the provider
          // takes the rows in.
          start = performance.now();
          const again = await fetch(
            `${server.url}/invoke/list_all_tag_embeddings`,
            { method: "POST", body: "{}" },
          );
          const envelope = await again.json();
          const parsedAt = performance.now();
          vectors = vectorsOfRows(envelope.data);
          const end = performance.now();
          read.push(end - start);
          decoded.push(end - parsedAt);
          parsed.push(parsedAt - start);
          void text;
        } catch (error) {
          console.log(
            `  a read of ${target} tags was cut off: ${error.cause?.message ?? error.message}`,
          );
        }
      }
      if (read.length === 0) continue;
      console.log(
        `stored vectors of ${target} tags read and decoded: median ${ms(median(read))}, runs ${read.map(ms).join(", ")} ` +
          `(goal under 1 s at 5k; of it the answer fetched and parsed ${ms(median(parsed))}, the rows decoded into the vector matrix ${ms(median(decoded))}; ` +
          `reference: the bare HTTP answer ${ms(median(bare))}); ${vectors.size} vectors`,
      );
      if (target === 30000) {
        // In the catalogue's order (count descending, then key), as the page gets them.
        const items = [...vectors.keys()]
          .map((tag, i) => ({ tag, count: (i % 40) + 1 }))
          .sort((a, b) => b.count - a.count || (a.tag < b.tag ? -1 : 1));
        const keystrokes = [
          "t",
          "ta",
          "tag",
          "tag 1",
          "tag 1a",
          "light",
          "dre",
          "por",
          "zz",
          "glow",
        ];
        const firstKeystroke = timed(() => rankTagSearch("q", items)).ms;
        const query = randomUnit(999999);
        const keys = tagKeysOf(items);
        // The reference: the same vectors as separate arrays, one plain loop each.
        const separate = [...vectors.values()].map((v) => Float32Array.from(v));
        const plainLoop = () => {
          const out = new Float64Array(separate.length);
          for (let k = 0; k < separate.length; k++) {
            const v = separate[k];
            let dot = 0;
            for (let i = 0; i < DIM; i++) dot += query[i] * v[i];
            out[k] = dot;
          }
          return out;
        };
        const lexical = [];
        const combined = [];
        const similarity = [];
        const plain = [];
        let scores;
        // Several rounds, interleaved, so that the figures and the reference meet the same load.
        for (let round = 0; round < 5; round++) {
          for (const q of keystrokes)
            lexical.push(
              timed(() => rankTagSearch(q, items, { maxSemanticResults: 8 }))
                .ms,
            );
          const scan = timed(() => vectors.scoresOf(query, keys));
          similarity.push(scan.ms);
          scores = scan.value;
          plain.push(timed(plainLoop).ms);
          for (const q of keystrokes)
            combined.push(
              timed(() =>
                rankTagSearch(q, items, {
                  itemScores: scores,
                  maxSemanticResults: 8,
                }),
              ).ms,
            );
        }
        const reference = plainLoop();
        const rowOf = new Map([...vectors.keys()].map((key, k) => [key, k]));
        const identical = keys.every(
          (key, at) => scores[at] === reference[rowOf.get(key)],
        );
        const ranked = timed(
          () => rankBySimilarity(query, vectors, vectors.size).length,
        ).ms;
        const p95 = (values) =>
          [...values].sort((a, b) => a - b)[Math.floor(values.length * 0.95)];
        console.log(
          `at 30k tags: lexical ranking per keystroke median ${ms(median(lexical))}, p95 ${ms(p95(lexical))}, slowest ${ms(Math.max(...lexical))} (goal under 16 ms; the first on a new tag list, which works out each tag's forms and the tie order, ${ms(firstKeystroke)}); ` +
            `with similarity scores median ${ms(median(combined))}, p95 ${ms(p95(combined))}, slowest ${ms(Math.max(...combined))}; ` +
            `similarity over all vectors median ${ms(median(similarity))}, slowest ${ms(Math.max(...similarity))} (goal under 50 ms; scores identical to the reference's: ${identical ? "yes" : "NO"}; all sorted as well ${ms(ranked)}); ` +
            `reference: a plain dot-product loop over the same vectors as separate arrays median ${ms(median(plain))}, slowest ${ms(Math.max(...plain))}`,
        );
      }
    }
  } finally {
    server.stop();
  }
}
if (only === "stored") process.exit(0);

// 4. The fixture's tags/s in Node.
{
  const model = await load("src/analysis/semantic/embeddingModel.ts");
  model.configureEmbeddingRuntime({
    allowRemoteModels: false,
    localModelPath: join(ui, "../tests/fixtures/embedding_model/"),
  });
  await model.embedTagPassages(["warm up"]);
  const tags = Array.from({ length: 2000 }, (_, i) => tagName(i));
  const start = performance.now();
  for (let i = 0; i < tags.length; i += 8)
    await model.embedTagPassages(tags.slice(i, i + 8));
  console.log(
    `fixture model in Node, batches of 8: ${(tags.length / ((performance.now() - start) / 1000)).toFixed(0)} tags/s`,
  );
}

// The real model's shape with random weights, made for this run (about 180 MB).
const realShape = mkdtempSync(join(tmpdir(), "qn-bench-real-shape-"));
try {
  execFileSync(join(ui, "../scripts/make_embedding_fixture"), [
    "--real-shape",
    realShape,
  ]);
  const model = await load("src/analysis/semantic/embeddingModel.ts");
  model.configureEmbeddingRuntime({
    allowRemoteModels: false,
    localModelPath: realShape + "/",
  });
  const loadStart = performance.now();
  const [first] = await model.embedTagPassages(["warm up"]);
  const loaded = performance.now() - loadStart;
  const tags = Array.from({ length: 160 }, (_, i) => tagName(i));
  const start = performance.now();
  for (let i = 0; i < tags.length; i += 8)
    await model.embedTagPassages(tags.slice(i, i + 8));
  console.log(
    `random-weight model of the real shape (12 layers, width 384, 250,037-token vocabulary, ${first.length} dims) in Node: ` +
      `${(tags.length / ((performance.now() - start) / 1000)).toFixed(0)} tags/s in batches of 8; loaded in ${ms(loaded)}`,
  );
} finally {
  rmSync(realShape, { recursive: true, force: true });
}

// 5 and 6. In Chromium: 5k tags embedded by the worker, and Tag Insights' first rows.
{
  const server = await startDevserver(testPageDir);
  const hub = await hubModule.start();
  const browser = await chromium.launch({
    executablePath: process.env.QN_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--no-sandbox"],
  });
  try {
    await invoke(server.url, "set_app_setting", {
      key: "has_completed_onboarding",
      value: "true",
    });
    const image = "5eed0000-0000-4000-8000-000000000001";
    const image2 = "5eed0000-0000-4000-8000-000000000002";
    for (const id of [image, image2]) {
      const sqlRow = `INSERT INTO source_images (id, image_local_path, thumbnail_local_path, width, height, file_size_bytes, original_name, created_at, local_updated_at) VALUES ('${id}', 'images/${id}/${id}.png', NULL, 640, 640, 1000, 'bench.png', '2025-01-01 00:00:00', '2025-01-01 00:00:00');`;
      await new Promise((done, fail) => {
        const child = spawn("sqlite3", [join(server.dataDir, "quillnook.db")], {
          stdio: ["pipe", "inherit", "inherit"],
        });
        child.stdin.end(sqlRow);
        child.once("exit", (code) =>
          code === 0 ? done() : fail(new Error(`sqlite3 exited with ${code}`)),
        );
      });
    }
    const tags = Array.from({ length: 5000 }, (_, i) => tagName(i));
    for (const id of [image, image2]) {
      for (let i = 0; i < tags.length; i += 1000) {
        const { envelope } = await invoke(server.url, "create_prompt_chunk", {
          sourceImageId: id,
          input: {
            category: "SUBJECT",
            textEn: tags.slice(i, i + 1000).join(", "),
            confidence: 1,
          },
        });
        if (envelope.status !== "ok") throw new Error(envelope.error);
      }
    }
    const context = await browser.newContext({
      viewport: { width: 1440, height: 900 },
    });
    await context.addInitScript(() => {
      window.__longTasks = [];
      new PerformanceObserver((list) =>
        list
          .getEntries()
          .forEach((entry) => window.__longTasks.push(entry.duration)),
      ).observe({ type: "longtask", buffered: true });
    });
    const page = await context.newPage();
    await page.goto(
      `${server.url}/?endpoint.modelHub=${encodeURIComponent(hub.url)}`,
    );
    await page.waitForSelector(".app-titlebar-title");
    await page.waitForTimeout(1500);
    await page.evaluate(() => (window.__longTasks = []));
    const start = performance.now();
    await page
      .getByRole("button", { name: "Tag Insights", exact: true })
      .click();
    await page
      .locator(".tag-insights-row")
      .first()
      .waitFor({ timeout: 60_000 });
    const firstRows = performance.now() - start;
    // From here on the page only embeds: entering the view is timed on its own below.
    await page.evaluate(() => (window.__longTasks = []));
    let count = 0;
    while (count < 5000 && performance.now() - start < 600_000) {
      await new Promise((r) => setTimeout(r, 500));
      count = (await invoke(server.url, "list_all_tag_embeddings")).envelope
        .data.length;
    }
    const elapsed = performance.now() - start;
    const during = await page.evaluate(() => window.__longTasks);
    await page.evaluate(() => (window.__longTasks = []));
    await page.getByRole("button", { name: "All Vault", exact: true }).click();
    await page.waitForTimeout(1000);
    await page.evaluate(() => (window.__longTasks = []));
    await page.waitForTimeout(Math.min(elapsed, 30_000));
    const idle = await page.evaluate(() => window.__longTasks);
    console.log(
      `5k tags embedded by the worker: ${count} stored in ${(elapsed / 1000).toFixed(1)} s (${(count / (elapsed / 1000)).toFixed(0)} tags/s, fixture model, WebAssembly, 1 thread); ` +
        `main-thread tasks over 50 ms: ${during.length}, longest ${ms(Math.max(0, ...during))} (goal: none over 50 ms; reference: the idle page ${idle.length}, longest ${ms(Math.max(0, ...idle))})`,
    );
    const warm = [];
    for (let run = 0; run < 5; run++) {
      await page
        .getByRole("button", { name: "All Vault", exact: true })
        .click();
      await page.waitForTimeout(300);
      const t0 = performance.now();
      await page
        .getByRole("button", { name: "Tag Insights", exact: true })
        .click();
      await page
        .locator(".tag-insights-row")
        .first()
        .waitFor({ timeout: 60_000 });
      warm.push(performance.now() - t0);
    }
    const t1 = performance.now();
    await invoke(server.url, "get_tag_catalog", { personaId: null });
    const catalog = { ms: performance.now() - t1 };
    console.log(
      `Tag Insights' first rows after entering (5k tags): first entry ${ms(firstRows)}, warm median ${ms(median(warm))} (goal under 1 s; reference: get_tag_catalog over HTTP ${ms(catalog.ms)})`,
    );
    // The same at 30k tags: 25k more come in (and start embedding once the view asks).
    const more = Array.from({ length: 25000 }, (_, i) => tagName(5000 + i));
    for (const id of [image, image2]) {
      for (let i = 0; i < more.length; i += 1000) {
        const { envelope } = await invoke(server.url, "create_prompt_chunk", {
          sourceImageId: id,
          input: {
            category: i % 2000 === 0 ? "SUBJECT" : "ENVIRONMENT",
            textEn: more.slice(i, i + 1000).join(", "),
            confidence: 1,
          },
        });
        if (envelope.status !== "ok") throw new Error(envelope.error);
      }
    }
    await invoke(server.url, "get_tag_catalog", { personaId: null });
    const warm30k = [];
    for (let run = 0; run < 5; run++) {
      await page
        .getByRole("button", { name: "All Vault", exact: true })
        .click();
      await page.waitForTimeout(300);
      const t0 = performance.now();
      await page
        .getByRole("button", { name: "Tag Insights", exact: true })
        .click();
      await page
        .locator(".tag-insights-row")
        .first()
        .waitFor({ timeout: 60_000 });
      warm30k.push(performance.now() - t0);
    }
    const t2 = performance.now();
    const catalog30k = (
      await invoke(server.url, "get_tag_catalog", { personaId: null })
    ).envelope.data.length;
    const catalog30kMs = performance.now() - t2;
    console.log(
      `Tag Insights' first rows after entering (${catalog30k} tags, warm catalogue): median ${ms(median(warm30k))}, slowest ${ms(Math.max(...warm30k))} (goal under 1 s; reference: get_tag_catalog over HTTP ${ms(catalog30kMs)})`,
    );
    await context.close();
  } finally {
    await browser.close();
    await hub.stop();
    server.stop();
  }
}
process.exit(0);
