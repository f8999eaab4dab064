// Peak memory of the page while it opens a damaged or hostile metadata bundle: objects of about
// 1 MB that inflate to 960 MiB, in the shapes that cost a reader most (blanks, one long text,
// long rows, rows of nothing), and a realistic bundle of the 10k library's shape (215k rows, about
// 80 MB of JSON), each opened by the app's own `parseMetadataBundle` in a fresh browser. The
// reference, measured in the same run, is the same objects read whole (chunks collected, joined,
// decoded, parsed), as bundles were read before they were streamed, and a plain 1 MB bundle.
// Memory is the page's process: its resident set's high-water mark from just before the read to
// its answer (reset through /proc/<pid>/clear_refs), beside samples every 10 ms.
//
//   node bench/sync_inflate_memory.mjs [--engine chromium|webkit] [--cases a,b] [--reference false] [--ui DIR]
// With --engine webkit the page runs in WebKitGTK (the web view the app ships in) through
// bench/support/webkit_page.c, built here with the system's compiler, under xvfb-run.
import { execFileSync, spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { gzipSync, createGzip } from "node:zlib";
import { descendants, residentOf } from "./support/processes.mjs";

const args = {};
for (let index = 2; index < process.argv.length; index += 2)
  args[process.argv[index].replace(/^--/, "")] = process.argv[index + 1];
const engine = args.engine ?? "chromium";
const here = dirname(fileURLToPath(import.meta.url));
const uiDir = join(here, "../ui");
const require = createRequire(join(uiDir, "package.json"));
const { runnerImport } = await import(
  pathToFileURL(join(uiDir, "node_modules/vite/dist/node/index.js")).href
);
// `--ui DIR` builds the page from another tree's ui folder (say, main's), for a comparison.
const { module: testPage } = await runnerImport(
  join(args.ui ?? uiDir, "e2e/support/testPage.ts"),
  { logLevel: "error" },
);

const MiB = 1024 * 1024;
const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB`;
const kb = (bytes) => `${(bytes / 1e3).toFixed(0)} KB`;

// ---- Objects ----------------------------------------------------------------------------------

/** A gzip of `head`, `fill` repeated `mib` MiB (with `between` every `every` MiB), then `tail`. */
async function bomb(head, fill, mib, tail = "", every = 0, between = "") {
  const gzip = createGzip({ level: 9 });
  const parts = [];
  gzip.on("data", (part) => parts.push(part));
  const done = new Promise((finished) => gzip.on("end", finished));
  gzip.write(head);
  const block = Buffer.alloc(MiB, fill);
  for (let i = 0; i < mib; i += 1) {
    if (every && i > 0 && i % every === 0) gzip.write(between);
    gzip.write(block);
  }
  gzip.end(tail);
  await done;
  return Buffer.concat(parts);
}

const HEAD =
  '{"format":"quillnook-metadata","version":1,"deviceId":"bench","writtenAt":"","tables":{"personas":[';

/** Rows shaped as the generated 10k library's (counts and field sizes alike). */
function libraryRows(images) {
  const stamp = "2026-12-01 10:00:00";
  // Random ids, as the library's: they are what keeps a real bundle from compressing far.
  const ids = new Map();
  const id = (kind, n) => {
    const key = `${kind}${n}`;
    if (!ids.has(key)) ids.set(key, randomUUID());
    return ids.get(key);
  };
  const words =
    "soft light, portrait, film grain, red scarf, city night, bokeh, smiling, long hair, wide shot, watercolor".split(
      ", ",
    );
  const text = (n) =>
    Array.from(
      { length: 3 + (n % 8) },
      (_, k) => words[(n * 7 + k) % words.length],
    ).join(", ");
  const tables = {
    personas: Array.from({ length: 24 }, (_, n) => ({
      id: id("p", n),
      name: `Persona ${n}`,
      description: null,
      createdAt: stamp,
      updatedAt: stamp,
      localUpdatedAt: stamp,
      isDeleted: false,
    })),
    source_images: [],
    prompt_chunks: [],
    persona_source_image_mappings: [],
    template_folders: Array.from(
      { length: Math.round(images / 50) },
      (_, n) => ({
        id: id("f", n),
        name: `Folder ${n}`,
        parentId: null,
        sortOrder: n,
        createdAt: stamp,
        updatedAt: stamp,
        localUpdatedAt: stamp,
        isDeleted: false,
      }),
    ),
    prompt_templates: Array.from(
      { length: Math.round(images / 5) },
      (_, n) => ({
        id: id("t", n),
        title: `Template ${n}`,
        body: text(n),
        tags: Array.from(
          { length: 20 },
          (_, k) => words[(n + k) % words.length],
        ),
        folderId: null,
        personaId: null,
        createdAt: stamp,
        updatedAt: stamp,
        localUpdatedAt: stamp,
        isDeleted: false,
      }),
    ),
    tag_translations: Array.from(
      { length: Math.round(images * 2.4) },
      (_, n) => ({
        tagKey: `tag ${n}`,
        language: n % 3 ? "ko" : "ja",
        translatedText: `번역 ${n}`,
        source: "dictionary",
        createdAt: stamp,
        updatedAt: stamp,
        localUpdatedAt: stamp,
        isDeleted: false,
      }),
    ),
  };
  for (let n = 0; n < images; n += 1) {
    tables.source_images.push({
      id: id("i", n),
      fileName: `picture-${n}.jpg`,
      imageLocalPath: `images/${id("i", n)}.jpg`,
      thumbnailLocalPath: `thumbnails/${id("i", n)}.jpg`,
      width: 2048,
      height: 1536,
      fileSizeBytes: 1_900_000,
      subjectType: "person",
      subjectTypeSource: "model",
      isDemo: false,
      createdAt: stamp,
      updatedAt: stamp,
      localUpdatedAt: stamp,
      isDeleted: false,
    });
    if (n % 10 < 9)
      tables.persona_source_image_mappings.push({
        id: id("m", n),
        personaId: id("p", n % 24),
        sourceImageId: id("i", n),
        createdAt: stamp,
        localUpdatedAt: stamp,
        isDeleted: false,
      });
    for (let c = 0; c < 17; c += 1)
      tables.prompt_chunks.push({
        id: id("c", n * 17 + c),
        sourceImageId: id("i", n),
        category: "LIGHTING_COLOR",
        textEn: text(n + c),
        confidence: 0.9,
        createdAt: stamp,
        localUpdatedAt: stamp,
        isDeleted: false,
      });
  }
  return tables;
}

function bundleOf(images) {
  const tables = libraryRows(images);
  const json = JSON.stringify({
    format: "quillnook-metadata",
    version: 1,
    deviceId: "bench",
    writtenAt: "",
    tables,
  });
  const rows = Object.values(tables).reduce(
    (sum, list) => sum + list.length,
    0,
  );
  return { bytes: gzipSync(json), json: json.length, rows };
}

const big = bundleOf(10_000);
const small = bundleOf(130);
const CASES = {
  "a small bundle": {
    bytes: small.bytes,
    inflated: small.json,
    note: `${small.rows} rows`,
  },
  "library bundle": {
    bytes: big.bytes,
    inflated: big.json,
    note: `${big.rows} rows`,
  },
  blanks: { bytes: await bomb("{", 0x20, 960, "}"), inflated: 960 * MiB },
  "one text": {
    bytes: await bomb('{"format":"', 0x61, 960, '"}'),
    inflated: 960 * MiB,
  },
  "rows of 16 MiB texts": {
    bytes: await bomb(`${HEAD}"`, 0x61, 960, '"]}}', 16, '","'),
    inflated: 960 * MiB,
  },
};
// Rows of nothing: "{}," repeated to 960 MiB, the cheapest rows the JSON can hold.
{
  const gzip = createGzip({ level: 9 });
  const parts = [];
  gzip.on("data", (part) => parts.push(part));
  const done = new Promise((finished) => gzip.on("end", finished));
  gzip.write(HEAD);
  const block = Buffer.from("{},".repeat(Math.floor(MiB / 3)));
  let written = 0;
  while (written < 960 * MiB) {
    gzip.write(block);
    written += block.length;
  }
  gzip.end("{}]}}");
  await done;
  CASES["rows of nothing"] = { bytes: Buffer.concat(parts), inflated: written };
}
const chosen = args.cases ? args.cases.split(",") : Object.keys(CASES);
// `--reference false` leaves out the whole reads (about 3 GB and a minute each).
const modes = args.reference === "false" ? ["stream"] : ["stream", "whole"];

// ---- The page ---------------------------------------------------------------------------------

const pageDir = await testPage.buildTestPage("sync-drive");
const indexHtml = readFileSync(join(pageDir, "index.html"), "utf8").replace(
  "</body>",
  '<script type="module" src="./runner.js"></script></body>',
);
// Reads the object named in the query as the page's own code does (`stream`), or whole as bundles
// were read before (`whole`), and posts what came out.
const runner = `
const query = new URLSearchParams(location.search);
const post = (path, body) => fetch(path, { method: "POST", body: JSON.stringify(body ?? {}) });
async function readWhole(bytes) {
  const reader = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip")).getReader();
  const chunks = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > 1024 * 1024 * 1024) throw new Error("it inflates to more than 1 GiB");
    chunks.push(value);
  }
  const joined = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) (joined.set(chunk, at), (at += chunk.length));
  return JSON.parse(new TextDecoder().decode(joined));
}
(async () => {
  while (document.body.dataset.ready !== "true") await new Promise((r) => setTimeout(r, 20));
  let bytes = new Uint8Array(await (await fetch("/objects/" + query.get("case"))).arrayBuffer());
  await post("/mark");
  const t = performance.now();
  let outcome;
  try {
    const bundle = query.get("mode") === "whole" ? await readWhole(bytes) : await window.quillnookSync.parseMetadataBundle(bytes);
    const rows = Object.values(bundle.tables ?? {}).reduce((sum, list) => sum + (Array.isArray(list) ? list.length : 0), 0);
    outcome = "read, " + rows + " rows";
  } catch (error) {
    outcome = String(error && error.message).slice(0, 120);
  }
  const ms = performance.now() - t;
  bytes = null;
  await post("/result", { outcome, ms });
})().catch((error) => post("/result", { outcome: "page failed: " + error, ms: 0 }));
`;

let waiting = null;
const server = createServer((request, response) => {
  const url = new URL(request.url, "http://x");
  const send = (type, body) => {
    response.writeHead(200, {
      "content-type": type,
      "cache-control": "no-store",
    });
    response.end(body);
  };
  if (url.pathname === "/" || url.pathname === "/index.html")
    return send("text/html", indexHtml);
  if (url.pathname === "/runner.js") return send("text/javascript", runner);
  if (url.pathname.startsWith("/objects/"))
    return send(
      "application/octet-stream",
      CASES[decodeURIComponent(url.pathname.slice(9))].bytes,
    );
  if (request.method === "POST") {
    let body = "";
    request.on("data", (part) => (body += part));
    request.on("end", () => {
      waiting?.(url.pathname, body ? JSON.parse(body) : {});
      send("text/plain", "ok");
    });
    return;
  }
  const file = join(pageDir, url.pathname);
  if (!existsSync(file)) return (response.writeHead(404), response.end());
  send(
    file.endsWith(".js") ? "text/javascript" : "application/octet-stream",
    readFileSync(file),
  );
});
await new Promise((done) => server.listen(0, "127.0.0.1", done));
const origin = `http://127.0.0.1:${server.address().port}`;

// ---- Memory of the page's process -------------------------------------------------------------

/** The processes that run the page: Chromium's renderers, or WebKit's web process. */
function pageProcesses() {
  return [...descendants()].filter((pid) => {
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      return engine === "webkit"
        ? cmdline.includes("WebKitWebProcess")
        : cmdline.includes("--type=renderer");
    } catch {
      return false;
    }
  });
}

// ---- Browsers ---------------------------------------------------------------------------------

async function openBrowser() {
  if (engine === "webkit") {
    const harness = join(tmpdir(), `qn-webkit-page-${process.pid}`);
    execFileSync("cc", [
      "-O2",
      "-o",
      harness,
      join(here, "support/webkit_page.c"),
      ...execFileSync("pkg-config", ["--cflags", "--libs", "webkit2gtk-4.1"])
        .toString()
        .trim()
        .split(/\s+/),
    ]);
    return {
      open: (url) => {
        // Its own process group, so that closing ends the window, its web processes and Xvfb.
        const child = spawn(
          "xvfb-run",
          ["-a", "-s", "-screen 0 1280x800x24", harness, url],
          {
            stdio: ["ignore", "ignore", "ignore"],
            detached: true,
            env: { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: "1" },
          },
        );
        const exited = new Promise((done) => child.once("exit", done));
        return {
          close: async () => {
            try {
              process.kill(-child.pid, "SIGTERM");
            } catch {
              // already gone
            }
            await exited;
          },
        };
      },
      close: async () => rmSync(harness, { force: true }),
    };
  }
  const { chromium } = require("playwright-core");
  return {
    open: async (url) => {
      const browser = await chromium.launch({
        executablePath: process.env.QN_CHROMIUM ?? "/usr/bin/chromium",
        args: ["--no-sandbox"],
      });
      const page = await browser.newPage();
      await page.goto(url);
      return { close: () => browser.close() };
    },
  };
}

/** Opens `name` in a fresh browser; answers the page's outcome, its time and the memory it added. */
async function measure(browsers, name, mode) {
  let onMark;
  let onResult;
  const marked = new Promise((done) => (onMark = done));
  const answered = new Promise((done) => (onResult = done));
  waiting = (path, body) => (path === "/mark" ? onMark() : onResult(body));
  const session = await browsers.open(
    `${origin}/?case=${encodeURIComponent(name)}&mode=${mode}`,
  );
  const late = setTimeout(() => {
    console.error(`${name}: the page did not start reading in 180 s`);
    void Promise.resolve(session.close()).finally(() => process.exit(1));
  }, 180_000);
  await marked;
  clearTimeout(late);
  const pids = pageProcesses();
  const before = pids.reduce((sum, pid) => sum + residentOf(pid, "VmRSS"), 0);
  for (const pid of pids) {
    try {
      writeFileSync(`/proc/${pid}/clear_refs`, "5");
    } catch {
      // not ours to reset: the samples still tell
    }
  }
  let sampled = before;
  const timer = setInterval(() => {
    sampled = Math.max(
      sampled,
      pids.reduce((sum, pid) => sum + residentOf(pid, "VmRSS"), 0),
    );
  }, 10);
  const result = await Promise.race([
    answered,
    new Promise((done) =>
      setTimeout(
        () =>
          done({
            outcome: "no answer in 180 s (the page's process gone or stuck)",
            ms: 180_000,
          }),
        180_000,
      ),
    ),
  ]);
  clearInterval(timer);
  const hwm = pids.reduce((sum, pid) => sum + residentOf(pid, "VmHWM"), 0);
  const gone = pids.every((pid) => !existsSync(`/proc/${pid}`));
  await session.close();
  return { ...result, added: Math.max(sampled, hwm) - before, before, gone };
}

// ---- Run --------------------------------------------------------------------------------------

const load = () =>
  readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
console.log(`engine ${engine}; load ${load()}`);
const browsers = await openBrowser();
try {
  for (const name of chosen) {
    const object = CASES[name];
    const line = [];
    for (const mode of modes) {
      const got = await measure(browsers, name, mode);
      line.push(
        `${mode === "stream" ? "parseMetadataBundle" : "read whole (reference)"}: adds ${mb(got.added)} at peak (from ${mb(got.before)}), ` +
          `${(got.ms / 1000).toFixed(2)} s, ${got.gone ? "page process gone" : `"${got.outcome}"`}`,
      );
    }
    console.log(
      `${name} (${kb(object.bytes.length)} gzip, inflates to ${mb(object.inflated)}${object.note ? `, ${object.note}` : ""}):`,
    );
    for (const text of line) console.log(`  ${text}`);
  }
  console.log(
    `goal: a ~1 MB object that inflates to 960 MiB adds under 1.2 GB at peak (load ${load()})`,
  );
} finally {
  await browsers.close?.();
  server.close();
}
