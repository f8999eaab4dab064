// First sync and restore of the whole generated library (10k images, 170k chunks, 32k tags, 2,000
// templates, 24k translations: its metadata bundle and ~10k originals of ~100 KB) against the
// stand-in drive on 127.0.0.1, in Chromium against quillnook-devserver, each beside references
// measured in the same run:
//   - first sync ("sync" on a device whose drive is empty): a plain uploader inside the same page
//     (each original read through the asset scheme, AES-GCM sealed, created with one multipart
//     request, three in flight: the same work), and a plain Node uploader of the same files;
//   - restore ("pull-only" on a second devserver over an empty data folder, same drive): a plain
//     downloader inside that device's page (download, AES-GCM open, the file written through the
//     shell's file plug-in; three in flight), and a plain Node downloader into an empty folder.
// Each line that a table row takes its figure from is also printed as "figure: NAME=VALUE UNIT",
// which bench_sync_scale gathers over its runs.
// The resident memory of each devserver and of Chromium's renderer processes is sampled every
// 250 ms throughout both runs (goals: back end under 1 GB, web-view processes under 2.5 GB).
//
//   node bench/sync_scale.mjs --devserver BIN --data-dir DIR [--files N] [--cpu-profile true]
//   (bench_sync_scale prepares DIR and passes its own arguments on)
//
// The page is the sync test page (the app's sync modules, loaded as the app loads them) talking to
// the stand-in drive directly; the runs are the engine's own `runSync`, as the Sync page starts
// them. Both syncing pages run in a Chromium driven over the DevTools protocol with its Runtime
// domain only (bench/support/cdpPage.mjs), as the app's window runs them: Playwright's network
// observer is sent every request and its body, which slows a page of 20k requests several times.
// The restore's metadata phase (listing, bundle downloaded, opened and applied) is printed apart,
// beside `apply_sync_bundle` of the same rows alone into a third devserver over an empty folder. Originals are hard links to one ~100 KB JPEG made by libvips; every row gets a thumbnail
// on the first device, so that its pull does not start 10k thumbnails meanwhile. The second device
// regenerates the thumbnails it lacks after its pull, as the app does; its memory is sampled
// through that for a few seconds after the restore answers.
import { execFileSync } from "node:child_process";
import { webcrypto } from "node:crypto";
import { existsSync, linkSync, mkdirSync, readFileSync } from "node:fs";
import { mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { launchCdpBrowser } from "./support/cdpPage.mjs";
import { descendants, residentOf } from "./support/processes.mjs";
import { startDevserver } from "./support/devserver.mjs";

const args = {};
for (let index = 2; index < process.argv.length; index += 2)
  args[process.argv[index].replace(/^--/, "")] = process.argv[index + 1];
for (const name of ["devserver", "data-dir"])
  if (!args[name]) throw new Error(`missing --${name}`);
const FILES = Number(args.files ?? 100_000);
const P = "google_drive";
const PASSPHRASE = "bench passphrase";

const dataDir = resolve(args["data-dir"]);
const root = dirname(dataDir);
const db = join(dataDir, "quillnook.db");
const sql = (statement) =>
  execFileSync("sqlite3", [db, statement], { maxBuffer: 256 << 20 }).toString();
const uiDir = join(import.meta.dirname, "../ui");
const require = createRequire(join(uiDir, "package.json"));
const { runnerImport } = await import(
  pathToFileURL(require.resolve("vite")).href
);
const { module: drive } = await runnerImport(
  join(uiDir, "e2e/standins/drive.ts"),
  { logLevel: "error" },
);
const { module: testPage } = await runnerImport(
  join(uiDir, "e2e/support/testPage.ts"),
  { logLevel: "error" },
);
const { module: driveConfig } = await runnerImport(
  join(uiDir, "src/sync/drive/driveConfig.ts"),
  { logLevel: "error" },
);

const s = (ms) => `${(ms / 1000).toFixed(1)} s`;
const mib = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MiB`;

// ---- Pictures ---------------------------------------------------------------------------------

/** Originals for the first FILES live rows, a thumbnail for every row; answers the originals' paths. */
function preparePictures() {
  const samples = join(root, "samples");
  mkdirSync(samples, { recursive: true });
  const picture = join(samples, "picture.jpg");
  const noise = join(samples, "noise.v");
  execFileSync("vips", ["gaussnoise", noise, "700", "525", "--sigma", "60"]);
  execFileSync("vips", ["gaussblur", noise, picture + "[Q=90]", "1.2"]);
  const rows = sql(
    "SELECT image_local_path, IFNULL(thumbnail_local_path, 'thumbnails/' || substr(image_local_path, 8)) FROM source_images WHERE is_deleted = 0 AND is_demo = 0 ORDER BY id;",
  )
    .split("\n")
    .filter(Boolean)
    .map((line) => line.split("|"));
  sql(
    "UPDATE source_images SET thumbnail_local_path = 'thumbnails/' || substr(image_local_path, 8) WHERE thumbnail_local_path IS NULL;",
  );
  const link = (relative) => {
    const target = join(dataDir, relative);
    if (existsSync(target)) return;
    mkdirSync(dirname(target), { recursive: true });
    linkSync(picture, target);
  };
  const originals = [];
  rows.forEach(([image, thumbnail], index) => {
    link(thumbnail);
    if (index < FILES) {
      link(image);
      originals.push(image);
    }
  });
  return { originals, bytes: readFileSync(picture).length };
}

// ---- Resident memory --------------------------------------------------------------------------

/** Samples every 250 ms: each devserver's RSS, and the renderers' (summed, and the largest). */
function memorySampler(devservers) {
  const peak = { backEnd: new Map(), renderers: 0, renderer: 0, browserAll: 0 };
  const sample = () => {
    for (const [name, pid] of devservers)
      peak.backEnd.set(
        name,
        Math.max(peak.backEnd.get(name) ?? 0, residentOf(pid)),
      );
    let renderers = 0;
    let all = 0;
    for (const pid of descendants()) {
      if ([...devservers.values()].includes(pid)) continue;
      let cmdline = "";
      try {
        cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      } catch {
        continue;
      }
      if (!cmdline.includes("chrom")) continue;
      const rss = residentOf(pid);
      all += rss;
      if (cmdline.includes("--type=renderer")) {
        renderers += rss;
        peak.renderer = Math.max(peak.renderer, rss);
      }
    }
    peak.renderers = Math.max(peak.renderers, renderers);
    peak.browserAll = Math.max(peak.browserAll, all);
  };
  const timer = setInterval(sample, 250);
  return {
    peak,
    stop: () => clearInterval(timer),
    line: () =>
      `${[...peak.backEnd].map(([name, bytes]) => `devserver ${name} ${mib(bytes)}`).join(", ")}; ` +
      `Chromium renderers ${mib(peak.renderers)} together (largest ${mib(peak.renderer)}), every Chromium process ${mib(peak.browserAll)}`,
  };
}

// ---- The references ---------------------------------------------------------------------------

const AES = { name: "AES-GCM", length: 256 };

/** The plain uploader: each file read, sealed and created, three in flight; answers the ms and ids. */
async function plainUpload(standin, key, paths) {
  const token = standin.issueAccessToken();
  const ids = [];
  let next = 0;
  const worker = async () => {
    while (next < paths.length) {
      const index = next++;
      const path = paths[index];
      const bytes = await readFile(join(dataDir, path));
      const iv = webcrypto.getRandomValues(new Uint8Array(12));
      const sealed = Buffer.concat([
        iv,
        Buffer.from(
          await webcrypto.subtle.encrypt({ name: "AES-GCM", iv }, key, bytes),
        ),
      ]);
      const boundary = `ref-${index}`;
      const body = Buffer.concat([
        Buffer.from(
          `--${boundary}\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n${JSON.stringify({ name: `ref/${path}`, parents: ["appDataFolder"] })}\r\n--${boundary}\r\nContent-Type: application/octet-stream\r\n\r\n`,
        ),
        sealed,
        Buffer.from(`\r\n--${boundary}--`),
      ]);
      const response = await fetch(
        `${standin.url}/upload/drive/v3/files?uploadType=multipart`,
        {
          method: "POST",
          headers: {
            Authorization: `Bearer ${token}`,
            "Content-Type": `multipart/related; boundary=${boundary}`,
          },
          body,
        },
      );
      if (!response.ok) throw new Error(`reference upload: ${response.status}`);
      ids[index] = (await response.json()).id;
    }
  };
  const t = performance.now();
  await Promise.all([worker(), worker(), worker()]);
  return { ms: performance.now() - t, ids };
}

/** The plain downloader: each object downloaded, opened and written under `into`, three in flight. */
async function plainDownload(standin, key, entries, into) {
  const token = standin.issueAccessToken();
  let next = 0;
  const made = new Set();
  const worker = async () => {
    while (next < entries.length) {
      const { id, path } = entries[next++];
      const response = await fetch(
        `${standin.url}/drive/v3/files/${id}?alt=media`,
        { headers: { Authorization: `Bearer ${token}` } },
      );
      if (!response.ok)
        throw new Error(`reference download: ${response.status}`);
      const sealed = new Uint8Array(await response.arrayBuffer());
      const plain = await webcrypto.subtle.decrypt(
        { name: "AES-GCM", iv: sealed.subarray(0, 12) },
        key,
        sealed.subarray(12),
      );
      const target = join(into, path);
      const folder = dirname(target);
      if (!made.has(folder)) {
        made.add(folder);
        await mkdir(folder, { recursive: true });
      }
      await writeFile(target, new Uint8Array(plain));
    }
  };
  const t = performance.now();
  await Promise.all([worker(), worker(), worker()]);
  return performance.now() - t;
}

/** The plain uploader inside a device's page; answers the ms, the objects' ids and the raw key. */
const pageUpload = (dev, token, paths) =>
  inPage(
    dev,
    `const ipc = window.quillnookIpc;
     const key = await crypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, true, ["encrypt", "decrypt"]);
     const directory = await ipc.invoke("plugin:path|resolve_directory", { directory: "AppData" });
     const ids = [];
     let next = 0;
     const worker = async () => {
       while (next < arg.paths.length) {
         const index = next++;
         const path = arg.paths[index];
         const read = await fetch(ipc.convertFileSrc(directory + "/" + path), { cache: "no-store" });
         if (!read.ok) throw new Error("reference read: " + read.status);
         const bytes = new Uint8Array(await read.arrayBuffer());
         const iv = crypto.getRandomValues(new Uint8Array(12));
         const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, bytes));
         const boundary = "ref-" + index;
         const metadata = JSON.stringify({ name: "ref/" + path, parents: ["appDataFolder"] });
         // One buffer, as a plain uploader of small files would send it: a Blob body is read
         // back from the browser process, a cost of its own.
         const head = new TextEncoder().encode(
           "--" + boundary + "\\r\\nContent-Type: application/json; charset=UTF-8\\r\\n\\r\\n" + metadata +
             "\\r\\n--" + boundary + "\\r\\nContent-Type: application/octet-stream\\r\\n\\r\\n",
         );
         const tail = new TextEncoder().encode("\\r\\n--" + boundary + "--");
         const body = new Uint8Array(head.length + iv.length + sealed.length + tail.length);
         body.set(head);
         body.set(iv, head.length);
         body.set(sealed, head.length + iv.length);
         body.set(tail, head.length + iv.length + sealed.length);
         const created = await fetch(arg.url + "/upload/drive/v3/files?uploadType=multipart", {
           method: "POST",
           headers: { Authorization: "Bearer " + arg.token, "Content-Type": "multipart/related; boundary=" + boundary },
           body,
         });
         if (!created.ok) throw new Error("reference upload: " + created.status);
         ids[index] = (await created.json()).id;
       }
     };
     const t = performance.now();
     await Promise.all([worker(), worker(), worker()]);
     const ms = performance.now() - t;
     return { ms, ids, key: Array.from(new Uint8Array(await crypto.subtle.exportKey("raw", key))) };`,
    { url: standin.url, token, paths },
  );

/** The plain downloader inside a device's page, writing under "reference-download/"; answers the ms. */
const pageDownload = (dev, token, key, entries) =>
  inPage(
    dev,
    `const ipc = window.quillnookIpc;
     const key = await crypto.subtle.importKey("raw", new Uint8Array(arg.key), "AES-GCM", false, ["decrypt"]);
     let next = 0;
     const worker = async () => {
       while (next < arg.entries.length) {
         const { id, path } = arg.entries[next++];
         const response = await fetch(arg.url + "/drive/v3/files/" + id + "?alt=media", {
           headers: { Authorization: "Bearer " + arg.token },
         });
         if (!response.ok) throw new Error("reference download: " + response.status);
         const sealed = new Uint8Array(await response.arrayBuffer());
         const plain = new Uint8Array(
           await crypto.subtle.decrypt({ name: "AES-GCM", iv: sealed.subarray(0, 12) }, key, sealed.subarray(12)),
         );
         await ipc.invoke(
           "plugin:fs|write_files",
           { files: [{ path: "reference-download/" + path, size: plain.length }], options: { baseDir: "AppData", recursive: true } },
           [plain],
         );
       }
     };
     const t = performance.now();
     await Promise.all([worker(), worker(), worker()]);
     return performance.now() - t;`,
    { url: standin.url, token, key, entries },
  );

// ---- Run --------------------------------------------------------------------------------------

const load = () =>
  readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const { originals, bytes: pictureBytes } = preparePictures();
const counts = sql(
  "SELECT (SELECT COUNT(*) FROM source_images WHERE is_deleted = 0), (SELECT COUNT(*) FROM prompt_chunks), (SELECT COUNT(*) FROM prompt_templates), (SELECT COUNT(*) FROM tag_translations);",
).trim();
console.log(
  `library: images|chunks|templates|translations ${counts}; ${originals.length} originals of ${(pictureBytes / 1000).toFixed(0)} KB; load ${load()}`,
);

const pageDir = await testPage.buildTestPage("sync-drive");
const standin = await drive.start();
const config = driveConfig.googleDriveConfigAt(standin.url, standin.client);
const browser = await launchCdpBrowser(
  process.env.QN_CHROMIUM ?? "/usr/bin/chromium",
  ["--no-sandbox"],
);
const servers = new Map();

async function invoke(url, command, body = {}) {
  const envelope = await (
    await fetch(`${url}/invoke/${command}`, {
      method: "POST",
      body: JSON.stringify(body),
    })
  ).json();
  if (envelope.status !== "ok")
    throw new Error(`${command}: ${envelope.error}`);
  return envelope.data;
}

/** A devserver over `folder` with its own HOME, no page. */
async function devserverAt(name, folder) {
  const home = join(root, `home-${name}`);
  await mkdir(home, { recursive: true });
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
  };
  const server = await startDevserver(args.devserver, folder, pageDir, env);
  servers.set(name, server.child);
  return server;
}

async function device(name, folder) {
  const server = await devserverAt(name, folder);
  const page = await browser.newPage(server.url);
  await page.waitForFunction(() => document.body.dataset.ready === "true", null, { timeout: 60_000 });
  const refreshToken = `rt-${name}`;
  standin.refreshTokens.add(refreshToken);
  await invoke(server.url, "set_sync_refresh_token", {
    provider: P,
    refreshToken,
  });
  await page.evaluate((config) => {
    const sync = window.quillnookSync;
    sync.setDriveClientForTests(
      "google_drive",
      new sync.GoogleDriveClient(config),
    );
  }, config);
  return { name, url: server.url, folder, page, pid: server.child.pid };
}

const inPage = (dev, body, arg = null) =>
  dev.page.evaluate(
    async ({ body, arg }) =>
      new Function("sync", "arg", `return (async () => { ${body} })();`)(
        window.quillnookSync,
        arg,
      ),
    {
      body,
      arg,
    },
  );

/** The page's JavaScript by self time over `work`, the top lines printed. */
async function cpuProfile(page, work) {
  await page.send("Profiler.enable");
  await page.send("Profiler.setSamplingInterval", { interval: 500 });
  await page.send("Profiler.start");
  const result = await work();
  const { profile } = await page.send("Profiler.stop");
  const totals = new Map();
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  profile.samples.forEach((id, index) => {
    const { functionName, url, lineNumber } = byId.get(id).callFrame;
    const name = `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber}`;
    totals.set(
      name,
      (totals.get(name) ?? 0) + (profile.timeDeltas[index] ?? 0) / 1000,
    );
  });
  for (const [name, ms] of [...totals].sort((a, b) => b[1] - a[1]).slice(0, 15))
    console.log(`  ${ms.toFixed(0).padStart(6)} ms  ${name}`);
  return result;
}

async function timedSync(dev, mode) {
  const before = standin.log.length;
  // The page's own resource timing tells each request's kind and its time from start to answer
  // (the page has no network observer to ask).
  await dev.page.evaluate(() => {
    performance.setResourceTimingBufferSize(1_000_000);
    performance.clearResourceTimings();
  });
  const t = performance.now();
  // When the first original's download starts: the listing and the bundle are done by then.
  let firstFile = null;
  let seen = before;
  const watch = setInterval(() => {
    for (; firstFile === null && seen < standin.log.length; seen += 1) {
      const entry = standin.log[seen];
      const id = entry.path.split("/").pop();
      if (
        entry.query.some(([k, v]) => k === "alt" && v === "media") &&
        standin.files.get(id)?.name.startsWith("images/")
      ) {
        firstFile = performance.now() - t;
      }
    }
  }, 100);
  const run = () =>
    inPage(
      dev,
      `const startedAt = performance.now();
       const result = await sync.runSync("google_drive", { mode: arg });
       return { result, startedAt };`,
      mode,
    );
  const { result, startedAt } = args["cpu-profile"]
    ? await cpuProfile(dev.page, run)
    : await run();
  const ms = performance.now() - t;
  clearInterval(watch);
  const timing = await dev.page.evaluate((startedAt) => {
    const kinds = {};
    let applied = null;
    for (const entry of performance.getEntriesByType("resource")) {
      const url = new URL(entry.name);
      const kind = url.pathname.startsWith("/invoke/")
        ? decodeURIComponent(url.pathname.slice(8))
        : url.searchParams.get("alt") === "media"
          ? "download"
          : url.origin === location.origin
            ? `devserver ${url.pathname.split("/")[1]}`
            : `drive ${url.pathname.split("/").slice(0, 4).join("/")}`;
      const total = (kinds[kind] ??= { count: 0, ms: 0 });
      total.count += 1;
      total.ms += entry.duration;
      if (kind === "apply_sync_bundle")
        applied = {
          until: entry.responseEnd - startedAt,
          ms: entry.duration,
          from: entry.startTime - startedAt,
        };
    }
    // The download lanes over the run: how many were in flight on average, how long none
    // was, and how many originals had arrived by the time the metadata was applied.
    const downloads = performance
      .getEntriesByType("resource")
      .filter(
        (entry) => new URL(entry.name).searchParams.get("alt") === "media",
      );
    const edges = downloads
      .flatMap((entry) => [
        [entry.startTime, 1],
        [entry.responseEnd, -1],
      ])
      .sort((a, b) => a[0] - b[0] || a[1] - b[1]);
    let inFlight = 0;
    let weighted = 0;
    let idle = 0;
    for (let index = 0; index < edges.length; index += 1) {
      inFlight += edges[index][1];
      const next = edges[index + 1]?.[0] ?? edges[index][0];
      weighted += inFlight * (next - edges[index][0]);
      if (inFlight === 0) idle += next - edges[index][0];
    }
    const span = edges.length ? edges.at(-1)[0] - edges[0][0] : 0;
    const lanes = {
      mean: span ? weighted / span : 0,
      idle,
      beforeApplied: applied
        ? downloads.filter(
            (entry) => entry.responseEnd - startedAt < applied.until,
          ).length
        : 0,
    };
    return { kinds: Object.entries(kinds), applied, lanes };
  }, startedAt);
  const latency = timing.kinds
    .sort((a, b) => b[1].ms - a[1].ms)
    .slice(0, 8)
    .map(
      ([kind, { count, ms }]) =>
        `${kind} ${count}x ${(ms / count).toFixed(1)} ms`,
    )
    .join(", ");
  const commands = timing.kinds
    .filter(([kind]) => !kind.includes(" ") && kind !== "download")
    .sort((a, b) => b[1].count - a[1].count)
    .slice(0, 6)
    .map(([name, { count }]) => `${name} ${count}`)
    .join(", ");
  const requests = standin.log
    .slice(before)
    .filter((entry) => entry.method !== "OPTIONS").length;
  return {
    ms,
    result,
    requests,
    firstFile,
    latency,
    commands,
    applied: timing.applied,
    lanes: timing.lanes,
  };
}

try {
  // References first, while only the stand-in runs; their objects are removed before the engine's runs.
  const key = await webcrypto.subtle.generateKey(AES, false, [
    "encrypt",
    "decrypt",
  ]);
  const up = await plainUpload(standin, key, originals);
  const refRoot = join(root, "reference-download");
  const down = await plainDownload(
    standin,
    key,
    originals.map((path, index) => ({ path, id: up.ids[index] })),
    refRoot,
  );
  for (const id of up.ids) standin.remove(id);
  await rm(refRoot, { recursive: true, force: true });
  console.log(
    `Node reference uploader: ${originals.length} files in ${s(up.ms)}; Node reference downloader: ${s(down)} (load ${load()})`,
  );

  // Both devices' pages before either run: the references inside them, then the engine's runs.
  const a = await device("a", dataDir);
  const bFolder = join(root, "second", "com.quillnook.app");
  await mkdir(bFolder, { recursive: true });
  const b = await device("b", bFolder);
  const pageUp = await pageUpload(a, standin.issueAccessToken(), originals);
  const pageDown = await pageDownload(
    b,
    standin.issueAccessToken(),
    pageUp.key,
    originals.map((path, index) => ({ path, id: pageUp.ids[index] })),
  );
  for (const id of pageUp.ids) standin.remove(id);
  await rm(join(bFolder, "reference-download"), {
    recursive: true,
    force: true,
  });
  console.log(
    `in-page reference uploader: ${originals.length} files in ${s(pageUp.ms)}; in-page reference downloader: ${s(pageDown)} (load ${load()})`,
  );
  console.log(
    `figure: in-page reference uploader=${(pageUp.ms / 1000).toFixed(2)} s`,
  );
  console.log(
    `figure: in-page reference downloader=${(pageDown / 1000).toFixed(2)} s`,
  );
  console.log(`figure: Node reference uploader=${(up.ms / 1000).toFixed(2)} s`);
  console.log(
    `figure: Node reference downloader=${(down / 1000).toFixed(2)} s`,
  );

  const sampler = memorySampler(new Map([["a", a.pid]]));
  await inPage(
    a,
    `await sync.setUpSyncSecurity("google_drive", "e2ee", arg);`,
    PASSPHRASE,
  );
  const push = await timedSync(a, "sync");
  console.log(
    `first sync of the library: ${s(push.ms)}, ${push.result.pushed} uploaded, ${push.requests} drive requests; ` +
      `${(push.ms / pageUp.ms).toFixed(2)}x the in-page reference uploader (${s(pageUp.ms)}), ${(push.ms / up.ms).toFixed(2)}x the Node one (${s(up.ms)}); goal under 8 min and within 3x (load ${load()})`,
  );
  console.log(`figure: first sync=${(push.ms / 1000).toFixed(2)} s`);
  console.log(
    `figure: first sync / in-page uploader=${(push.ms / pageUp.ms).toFixed(3)} x`,
  );
  console.log(
    `figure: first sync / Node uploader=${(push.ms / up.ms).toFixed(3)} x`,
  );
  console.log(`  commands: ${push.commands}`);
  console.log(
    `  requests by their summed time (count, mean time from start to answer): ${push.latency}`,
  );
  console.log(`  peak resident during the first sync: ${sampler.line()}`);
  sampler.stop();
  await a.page.close();

  const restoreSampler = memorySampler(new Map([["b", b.pid]]));
  await inPage(b, `await sync.unlockSync("google_drive", arg);`, PASSPHRASE);
  const restore = await timedSync(b, "pull-only");
  console.log(
    `restore on a fresh data folder ("pull-only"): ${s(restore.ms)}, ${restore.result.pulled} rows and ${restore.result.pulledFiles} files, ` +
      `${restore.requests} drive requests; ${(restore.ms / pageDown).toFixed(2)}x the in-page reference downloader (${s(pageDown)}), ${(restore.ms / down).toFixed(2)}x the Node one (${s(down)}); goal under 8 min and within 3x (load ${load()})`,
  );
  console.log(`figure: restore=${(restore.ms / 1000).toFixed(2)} s`);
  console.log(
    `figure: restore / in-page downloader=${(restore.ms / pageDown).toFixed(3)} x`,
  );
  console.log(
    `figure: restore / Node downloader=${(restore.ms / down).toFixed(3)} x`,
  );
  console.log(`  commands: ${restore.commands}`);
  console.log(
    `  requests by their summed time (count, mean time from start to answer): ${restore.latency}`,
  );
  console.log(
    `  downloads in flight: ${restore.lanes.mean.toFixed(2)} of 3 on average, none for ${s(restore.lanes.idle)}; ` +
      `${restore.lanes.beforeApplied} downloaded before apply_sync_bundle answered`,
  );
  if (restore.firstFile !== null) {
    console.log(
      `  until the first original's download: ${s(restore.firstFile)}; the originals after it ${s(restore.ms - restore.firstFile)}`,
    );
  }
  // The thumbnails the second device regenerates after its pull count toward its memory too.
  await new Promise((done) => setTimeout(done, 5000));
  console.log(
    `  peak resident during the restore and 5 s after: ${restoreSampler.line()}`,
  );
  restoreSampler.stop();

  // The same rows applied alone, from Node into a third devserver over an empty folder.
  const tables = [
    "Personas",
    "SourceImages",
    "PromptChunks",
    "PersonaSourceImageMappings",
    "TemplateFolders",
    "PromptTemplates",
    "TagTranslations",
  ];
  const rows = {};
  for (const table of tables)
    rows[table[0].toLowerCase() + table.slice(1)] = await invoke(
      a.url,
      `list_dirty_${table.replace(/[A-Z]/g, (m, i) => (i ? "_" : "") + m.toLowerCase())}`,
      { since: "" },
    );
  const cFolder = join(root, "second", "third");
  await mkdir(cFolder, { recursive: true });
  const c = await devserverAt("c", cFolder);
  const applyStarted = performance.now();
  await invoke(c.url, "apply_sync_bundle", { rows });
  const applyAlone = performance.now() - applyStarted;
  const rowCount = Object.values(rows).reduce(
    (sum, list) => sum + list.length,
    0,
  );
  if (restore.applied) {
    const over = restore.applied.until - applyAlone;
    console.log(
      `restore's metadata phase (listing, bundle downloaded, opened and applied): ${s(restore.applied.until)} (apply_sync_bundle ${s(restore.applied.ms)} of it, as the page saw it); ` +
        `apply_sync_bundle of the same ${rowCount} rows alone: ${s(applyAlone)}; goal within 10 s of it: ${over <= 10_000 ? "met" : "not met"} (${over < 0 ? "-" : "+"}${s(Math.abs(over))}) (load ${load()})`,
    );
    console.log(
      `  of the phase: ${s(restore.applied.from)} until the apply was sent (listing, bundle downloaded, opened, parsed, sent), ${s(restore.applied.ms)} the apply as the page saw it`,
    );
    const figure = (name, ms) =>
      console.log(`figure: ${name}=${(ms / 1000).toFixed(2)} s`);
    figure("restore metadata phase", restore.applied.until);
    figure("restore metadata phase until the apply was sent", restore.applied.from);
    figure("apply_sync_bundle in the restore", restore.applied.ms);
    figure("apply_sync_bundle alone", applyAlone);
    figure("restore metadata phase over the apply alone", over);
  } else {
    console.log("restore's metadata phase: no apply_sync_bundle seen");
    process.exitCode = 1;
  }

  // Byte-identical originals on the second device.
  const restoredRows = await invoke(b.url, "list_dirty_source_images", {
    since: "",
  });
  let same = 0;
  const original = readFileSync(join(dataDir, originals[0]));
  for (const path of originals)
    if (
      existsSync(join(bFolder, path)) &&
      readFileSync(join(bFolder, path)).equals(original)
    )
      same += 1;
  console.log(
    `second device: ${restoredRows.length} image rows, ${same} of ${originals.length} originals byte-identical`,
  );
  if (same !== originals.length) process.exitCode = 1;
} finally {
  await browser.close();
  for (const child of servers.values()) {
    const exited = new Promise((done) => child.once("exit", done));
    child.kill("SIGTERM");
    await exited;
  }
  await standin.stop();
  await rm(pageDir, { recursive: true, force: true });
  await rm(join(root, "second"), { recursive: true, force: true });
}
