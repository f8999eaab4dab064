// Measures sync runs in Chromium against quillnook-devserver and the stand-in drive, which the
// page calls directly (no request routing). One device pushes a library of small pictures; the
// references are measured in the same run:
//   - push: a plain Node uploader of the same files (read, AES-GCM sealed, multipart create,
//     three in flight) against the same stand-in;
//   - the incremental pull right after that push, and a sync with nothing to do, with the drive
//     requests each makes (reference: `get_sync_local_summary` alone over HTTP);
//   - restore of the library's metadata on a second device ("pull-only"; reference:
//     `apply_sync_bundle` of the same rows alone into a third, empty devserver);
//   - the page's JavaScript heap while three 100 MB originals go up.
//
//   node bench/sync_engine.mjs <devserver> [files, default 1000] [--push-runs=N]
// With --push-runs only the push and its reference are measured, N times, each on a fresh
// device and a fresh stand-in drive, from a page without a network observer and again from a
// Playwright page.
//
// The pushing device's page runs in a Chromium driven over the DevTools protocol without its
// Network domain (bench/support/cdpPage.mjs), as the app's window runs it: Playwright observes
// every request of its pages, body included, which costs a push of a thousand uploads seconds.
import { execFileSync } from "node:child_process";
import { webcrypto } from "node:crypto";
import { mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchCdpBrowser } from "./support/cdpPage.mjs";
import { startDevserver } from "./support/devserver.mjs";
import { useTestDriveClient } from "./support/testDriveClient.mjs";

const args = process.argv.slice(2);
const pushRunsArg = args.find((arg) => arg.startsWith("--push-runs="));
const [devserver, filesArg] = args.filter((arg) => !arg.startsWith("--"));
const FILES = Number(filesArg ?? 1000);
const PUSH_RUNS = pushRunsArg ? Number(pushRunsArg.slice("--push-runs=".length)) : 0;
const P = "google_drive";
const uiDir = join(dirname(fileURLToPath(import.meta.url)), "../ui");
const require = createRequire(join(uiDir, "package.json"));
const { chromium } = require("playwright-core");
const { runnerImport } = await import(pathToFileURL(join(uiDir, "node_modules/vite/dist/node/index.js")).href);
const { module: testPage } = await runnerImport(join(uiDir, "e2e/support/testPage.ts"), { logLevel: "error" });
const { module: drive } = await runnerImport(join(uiDir, "e2e/standins/drive.ts"), { logLevel: "error" });
const { module: driveConfig } = await runnerImport(join(uiDir, "src/sync/drive/driveConfig.ts"), { logLevel: "error" });

const s = (ms) => `${(ms / 1000).toFixed(2)} s`;
const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB`;

const root = await mkdtemp(join(tmpdir(), "qn-bench-sync-engine-"));
await useTestDriveClient(runnerImport, uiDir);
const pageDir = await testPage.buildTestPage("sync-drive");
let standin = await drive.start();
const browser = await chromium.launch({
  executablePath: process.env.QN_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--enable-precise-memory-info"],
});
const unobserved = await launchCdpBrowser(process.env.QN_CHROMIUM ?? "/usr/bin/chromium", ["--no-sandbox", "--enable-precise-memory-info"]);
const servers = [];

/** Ends a devserver: SIGTERM, then SIGKILL when it has not gone within 5 s. */
async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((done) => child.once("exit", done));
  child.kill("SIGTERM");
  await Promise.race([exited, new Promise((done) => setTimeout(done, 5000))]);
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
}

async function invoke(url, command, args = {}) {
  const response = await fetch(`${url}/invoke/${command}`, { method: "POST", body: JSON.stringify(args) });
  const envelope = await response.json();
  if (envelope.status !== "ok") throw new Error(`${command}: ${envelope.error}`);
  return envelope.data;
}

/** A devserver with its own data folder and a page on it; `observed`: a Playwright page. */
async function device(name, { observed = true } = {}) {
  const dataDir = join(root, name, "com.quillnook.app");
  await mkdir(join(root, name, "home"), { recursive: true });
  const env = { ...process.env, HOME: join(root, name, "home"), XDG_DATA_HOME: join(root, name, "home") };
  const server = await startDevserver(devserver, dataDir, pageDir, env);
  servers.push(server.child);
  let page;
  if (observed) {
    page = await (await browser.newContext()).newPage();
    await page.goto(server.url);
  } else {
    page = await unobserved.newPage(server.url);
  }
  await page.waitForFunction(() => document.body.dataset.ready === "true");
  const refreshToken = `rt-${name}`;
  standin.refreshTokens.add(refreshToken);
  await invoke(server.url, "set_sync_refresh_token", { provider: P, refreshToken });
  await page.evaluate(
    ({ provider, config }) => {
      const sync = window.quillnookSync;
      sync.setDriveClientForTests(provider, new sync.GoogleDriveClient(config));
    },
    { provider: P, config: driveConfig.googleDriveConfigAt(standin.url, standin.client) },
  );
  return { url: server.url, dataDir, page, child: server.child };
}

const inPage = (dev, body, arg = null) =>
  dev.page.evaluate(
    async ({ body, arg }) => new Function("sync", "arg", `return (async () => { ${body} })();`)(window.quillnookSync, arg),
    { body, arg },
  );

async function timedSync(dev, mode) {
  const before = standin.log.length;
  const t = performance.now();
  const result = await inPage(dev, `return await sync.runSync("google_drive", { mode: arg });`, mode);
  const ms = performance.now() - t;
  // CORS preflights are the browser's, not the drive's: counted apart.
  const all = standin.log.slice(before);
  const requests = all.filter((r) => r.method !== "OPTIONS");
  return {
    ms,
    result,
    requests: requests.length,
    preflights: all.length - requests.length,
    downloads: requests.filter((r) => r.query.some(([k, v]) => k === "alt" && v === "media")).length,
  };
}

/** PNGs of random noise made with libvips, made before any devserver starts (a long pause would
 * let the server close a kept-alive connection under the next request). */
async function makePictures(side, distinct) {
  const pictures = join(root, `pictures-${side}`);
  await mkdir(pictures, { recursive: true });
  const files = [];
  for (let i = 0; i < distinct; i++) {
    const file = join(pictures, `p${i}.png`);
    execFileSync("vips", ["gaussnoise", file, String(side), String(side), "--mean", "128", "--sigma", "60"]);
    files.push(file);
  }
  return files;
}

async function importPictures(dev, files, count) {
  for (let i = 0; i < count; i++) {
    await invoke(dev.url, "import_source_image", { sourcePath: files[i % files.length], initialPersonaId: null, importId: `bench-${i}-${files[0]}` });
  }
}

/** The plain uploader: each file read, sealed and created, three in flight. */
async function plainUpload(paths, dataDir) {
  const token = standin.issueAccessToken();
  const key = await webcrypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt"]);
  let next = 0;
  const worker = async () => {
    while (next < paths.length) {
      const path = paths[next++];
      const bytes = await readFile(join(dataDir, path));
      const iv = webcrypto.getRandomValues(new Uint8Array(12));
      const sealed = Buffer.concat([iv, Buffer.from(await webcrypto.subtle.encrypt({ name: "AES-GCM", iv }, key, bytes))]);
      const boundary = `ref-${next}`;
      const body = Buffer.concat([
        Buffer.from(`--${boundary}\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n${JSON.stringify({ name: `ref/${path}`, parents: ["appDataFolder"] })}\r\n--${boundary}\r\nContent-Type: application/octet-stream\r\n\r\n`),
        sealed,
        Buffer.from(`\r\n--${boundary}--`),
      ]);
      const response = await fetch(`${standin.url}/upload/drive/v3/files?uploadType=multipart`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": `multipart/related; boundary=${boundary}` },
        body,
      });
      if (!response.ok) throw new Error(`reference upload: ${response.status}`);
      await response.arrayBuffer();
    }
  };
  const t = performance.now();
  await Promise.all([worker(), worker(), worker()]);
  return performance.now() - t;
}

const small = await makePictures(316, 20);
const large = PUSH_RUNS > 0 ? [] : await makePictures(10_000, 3);

/** A fresh device with the library and E2EE set up, pushed once; then the same files go up with the plain uploader. */
async function measurePush(name, observed) {
  const a = await device(name, { observed });
  await inPage(a, `await sync.setUpSyncSecurity("google_drive", "e2ee", "bench passphrase");`);
  await importPictures(a, small, FILES);
  const rows = await invoke(a.url, "list_dirty_source_images", { since: "" });
  const paths = rows.map((row) => row.imageLocalPath);

  // Checkpoint writes are commands to the back end: counted beside the drive's requests, from
  // the page's own resource timing.
  await a.page.evaluate(() => {
    performance.setResourceTimingBufferSize(1_000_000);
    performance.clearResourceTimings();
  });
  const push = await timedSync(a, "sync");
  const checkpointWrites = await a.page.evaluate(
    () => performance.getEntriesByType("resource").filter((entry) => /\/invoke\/upsert_sync_records?$/.test(new URL(entry.name).pathname)).length,
  );
  const peak = standin.peakInFlight();
  const reference = await plainUpload(paths, a.dataDir);
  console.log(
    `push of ${FILES} files of ~100 KB (+ the bundle) from ${observed ? "a Playwright page" : "a page without a network observer"}: ${s(push.ms)}, ${push.result.pushed} uploaded, ${push.requests} drive requests (+${push.preflights} CORS preflights), peak ${peak} requests in flight, ${checkpointWrites} checkpoint writes; goal under 10 s and within 3x the reference`,
  );
  console.log(`reference: plain Node uploader, same files, AES-GCM, multipart, 3 in flight: ${s(reference)} (${(push.ms / reference).toFixed(2)}x)`);
  return a;
}

/** The push, then the pull after it, a sync with nothing to do, a restore and three large originals. */
async function fullBench() {
  const a = await measurePush("a", false);

  const pull = await timedSync(a, "sync");
  console.log(`incremental pull right after that push: ${s(pull.ms)}, ${pull.downloads} downloads (${pull.requests} drive requests)`);
  const idle = await timedSync(a, "sync");
  let t = performance.now();
  await invoke(a.url, "get_sync_local_summary", { provider: P, pushSince: "", scope: { includeOriginals: true, includeThumbnails: false } });
  const summaryMs = performance.now() - t;
  console.log(
    `sync with nothing to do at ${FILES} images: ${s(idle.ms)}, ${idle.requests} drive requests (+${idle.preflights} CORS preflights); goal under 2 s and at most 5 requests (reference: get_sync_local_summary ${s(summaryMs)})`,
  );

  const b = await device("b");
  await inPage(b, `await sync.unlockSync("google_drive", "bench passphrase");`);
  const restore = await timedSync(b, "pull-only");
  const c = await device("c");
  const tables = ["Personas", "SourceImages", "PromptChunks", "PersonaSourceImageMappings", "TemplateFolders", "PromptTemplates", "TagTranslations"];
  const commandOf = (table) => `list_dirty_${table.replace(/[A-Z]/g, (m, i) => (i ? "_" : "") + m.toLowerCase())}`;
  const bundle = {};
  for (const table of tables) bundle[table[0].toLowerCase() + table.slice(1)] = await invoke(a.url, commandOf(table), { since: "" });
  t = performance.now();
  await invoke(c.url, "apply_sync_bundle", { rows: bundle });
  const applyMs = performance.now() - t;
  console.log(
    `restore on a second device ("pull-only", ${FILES} images with their files): ${s(restore.ms)}, ${restore.result.pulledFiles} files (reference: apply_sync_bundle of the same rows alone ${s(applyMs)})`,
  );

  await importPictures(a, large, 3);
  const heap = await a.page.evaluate(async () => {
    const sync = window.quillnookSync;
    const before = performance.memory.usedJSHeapSize;
    let peak = before;
    const timer = setInterval(() => (peak = Math.max(peak, performance.memory.usedJSHeapSize)), 20);
    const t = performance.now();
    const result = await sync.runSync("google_drive", { mode: "sync" });
    clearInterval(timer);
    return { before, peak, ms: performance.now() - t, pushed: result.pushed };
  });
  console.log(
    `three 100 MB originals pushed in ${s(heap.ms)} (${heap.pushed} items): page heap ${mb(heap.before)} before, peak ${mb(heap.peak)} (+${mb(heap.peak - heap.before)}); goal under +1 GB`,
  );
}

try {
  for (let run = 1; run <= PUSH_RUNS; run++) {
    console.log(`push run ${run} of ${PUSH_RUNS}`);
    for (const observed of [false, true]) {
      const dev = await measurePush(`push-${run}-${observed ? "observed" : "unobserved"}`, observed);
      await (observed ? dev.page.context().close() : dev.page.close());
      await stopChild(dev.child);
      await standin.stop();
      standin = await drive.start();
    }
  }
  if (PUSH_RUNS === 0) await fullBench();
} finally {
  await browser.close();
  await unobserved.close();
  await Promise.all(servers.map(stopChild));
  await standin.stop();
  await rm(root, { recursive: true, force: true });
  await rm(pageDir, { recursive: true, force: true });
}
