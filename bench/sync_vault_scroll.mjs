// Scrolls the vault of the generated 10k library in Chromium against quillnook-devserver while a
// sync uploads 1,000 image files to the stand-in drive, and counts how often the sync card and
// the background-task panel redraw during the run. Goals: frame p95 during the upload within
// 10 % of the same scroll without a sync (the reference, measured in the same run and page, once
// before the upload and once after it); the card and the panel redraw at most 10 times a second.
//
//   node bench/sync_vault_scroll.mjs --devserver BIN --data-dir DIR [--files 1000] [--cpu-profile true]
//   (bench_sync_vault_scroll passes its own arguments on: bench_sync_vault_scroll --files 3000)
//
// The page is the app's own, built in the mode whose outside addresses a test gives, so that it
// talks to the stand-in drive directly as the app talks to the drive (no request routing, which
// would put the browser's interception in every upload). It runs in a Chromium driven over the
// DevTools protocol without its Network domain (bench/support/cdpPage.mjs), as the app's window
// runs it: Playwright observes every request of its pages, body included, which put seconds of
// copying on the page's main thread during an upload of small files sent as one buffer each.
// DIR is a data folder (<root>/com.quillnook.app) holding the library's quillnook.db. Every row
// gets a thumbnail file, and FILES rows an original (hard links to a picture made by libvips):
// the originals are what the run uploads. The library's rows count as already pushed, so the
// run is the file upload alone. Frames are the intervals between requestAnimationFrame
// callbacks; redraws are the MutationObserver deliveries that touch the card or the panel.
import { execFileSync } from "node:child_process";
import { existsSync, linkSync, mkdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { launchCdpBrowser } from "./support/cdpPage.mjs";
import { startDevserver } from "./support/devserver.mjs";

const args = {};
for (let index = 2; index < process.argv.length; index += 2) args[process.argv[index].replace(/^--/, "")] = process.argv[index + 1];
for (const name of ["devserver", "data-dir"]) if (!args[name]) throw new Error(`missing --${name}`);
const FILES = Number(args.files ?? 1000);
const P = "google_drive";
const SCROLL_FRAMES = 480;
const SCROLL_STEP_PX = 60;
const PASSES = 3;

const dataDir = resolve(args["data-dir"]);
const db = join(dataDir, "quillnook.db");
const sql = (statement) => execFileSync("sqlite3", [db, statement], { maxBuffer: 64 << 20 }).toString();
const uiDir = join(import.meta.dirname, "../ui");
const require = createRequire(join(uiDir, "package.json"));
const { runnerImport } = await import(pathToFileURL(require.resolve("vite")).href);
const { module: drive } = await runnerImport(join(uiDir, "e2e/standins/drive.ts"), { logLevel: "error" });
const { module: testPage } = await runnerImport(join(uiDir, "e2e/support/testPage.ts"), { logLevel: "error" });

// ---- Pictures: a thumbnail for every row, an original for FILES of them ---------------------

function preparePictures() {
  const samples = join(dirname(dataDir), "samples");
  mkdirSync(samples, { recursive: true });
  const picture = join(samples, "picture.jpg");
  const noise = join(samples, "noise.v");
  execFileSync("vips", ["gaussnoise", noise, "512", "384", "--sigma", "60"]);
  execFileSync("vips", ["gaussblur", noise, picture + "[Q=90]", "1.2"]);
  // Rows without a thumbnail show their original, so they come first among the ones that get
  // one; any such rows left over are given a thumbnail, so that they are not uploaded too. The
  // demo card never syncs and keeps its own picture.
  const order = "FROM source_images WHERE is_deleted = 0 AND is_demo = 0 ORDER BY thumbnail_local_path IS NOT NULL, id";
  sql(
    "UPDATE source_images SET thumbnail_local_path = 'thumbnails/' || substr(image_local_path, 8) " +
      `WHERE is_deleted = 0 AND is_demo = 0 AND thumbnail_local_path IS NULL AND id NOT IN (SELECT id ${order} LIMIT ${FILES});`,
  );
  const rows = sql(`SELECT image_local_path, IFNULL(thumbnail_local_path, '') ${order};`)
    .split("\n")
    .filter(Boolean)
    .map((line) => line.split("|"));
  const link = (relative) => {
    const target = join(dataDir, relative);
    if (existsSync(target)) return;
    mkdirSync(dirname(target), { recursive: true });
    linkSync(picture, target);
  };
  rows.forEach(([image, thumbnail], index) => {
    if (thumbnail) link(thumbnail);
    if (index < FILES) link(image);
  });
  sql("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('has_completed_onboarding', 'true');");
  return rows.length;
}

// ---- In the page -----------------------------------------------------------------------------

/** Scrolls `main` from the top by `step` px a frame; answers the frame intervals in ms. */
function scrollFrames({ frames, step }) {
  const main = document.querySelector("main");
  main.scrollTop = 0;
  const times = [];
  return new Promise((done) => {
    const tick = (now) => {
      times.push(now);
      if (times.length > frames) return done(times.slice(1).map((at, index) => at - times[index]));
      main.scrollTop += step;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

/** Starts counting the mutation deliveries under each selector (elements that come later too). */
function countRedraws(selectors) {
  const counts = Object.fromEntries(selectors.map((selector) => [selector, 0]));
  const observer = new MutationObserver((records) => {
    for (const selector of selectors) {
      if (records.some((record) => (record.target instanceof Element ? record.target : record.target.parentElement)?.closest(selector))) {
        counts[selector] += 1;
      }
    }
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  window.__redraws = { counts, startedAt: performance.now(), stop: () => observer.disconnect() };
}

function readRedraws() {
  const { counts, startedAt, stop } = window.__redraws;
  stop();
  return { counts, seconds: (performance.now() - startedAt) / 1000 };
}

// ---- Run -------------------------------------------------------------------------------------

/** The page's JavaScript by self time over `work`, in ms: where a pass's frames go. */
async function cpuProfile(page, work) {
  await page.send("Profiler.enable");
  await page.send("Profiler.setSamplingInterval", { interval: 200 });
  await page.send("Profiler.start");
  const result = await work();
  const { profile } = await page.send("Profiler.stop");
  const totals = new Map();
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const parents = new Map(profile.nodes.flatMap((node) => (node.children ?? []).map((child) => [child, node.id])));
  const label = ({ functionName, url, lineNumber }) => `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber}`;
  profile.samples.forEach((id, index) => {
    const { callFrame } = byId.get(id);
    // A built-in's time is told with its caller's name, so that fetches tell where they came from.
    const caller = callFrame.url === "" && parents.has(id) ? byId.get(parents.get(id)).callFrame : null;
    const name = caller && caller.url !== "" ? `${label(callFrame)} <- ${label(caller)}` : label(callFrame);
    totals.set(name, (totals.get(name) ?? 0) + (profile.timeDeltas[index] ?? 0) / 1000);
  });
  for (const [name, ms] of [...totals].sort((a, b) => b[1] - a[1]).slice(0, 20)) console.log(`  ${ms.toFixed(0).padStart(6)} ms  ${name}`);
  return result;
}

const percentile = (values, share) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
};
const median = (values) => percentile(values, 0.5);
const frameLine = (intervals) =>
  `p50 ${percentile(intervals, 0.5).toFixed(1)} ms, p95 ${percentile(intervals, 0.95).toFixed(1)} ms, ` +
  `max ${Math.max(...intervals).toFixed(1)} ms, ${intervals.filter((ms) => ms > 20).length} of ${intervals.length} over 20 ms`;

const liveRows = preparePictures();
console.log(`library: ${liveRows} live images, ${FILES} originals to upload`);
const root = dirname(dataDir);
const home = join(root, "home");
mkdirSync(home, { recursive: true });
// A custom mode alone would leave React's development build in the page.
process.env.NODE_ENV = "production";
const pageDir = await testPage.buildAppPage("test-endpoints");
const server = await startDevserver(args.devserver, dataDir, pageDir, {
  ...process.env,
  HOME: home,
  XDG_DATA_HOME: join(home, "data"),
  XDG_CACHE_HOME: join(home, "cache"),
});
const standin = await drive.start();
const browser = await launchCdpBrowser(process.env.QN_CHROMIUM ?? "/usr/bin/chromium", [
  "--no-sandbox",
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1",
]);
const invoke = async (command, body) => {
  const envelope = await (await fetch(`${server.url}/invoke/${command}`, { method: "POST", body: JSON.stringify(body) })).json();
  if (envelope.status !== "ok") throw new Error(`${command}: ${envelope.error}`);
  return envelope.data;
};
try {
  const page = await browser.newPage("about:blank");
  await page.send("Page.enable");
  await page.send("Emulation.setDeviceMetricsOverride", { width: 1280, height: 800, deviceScaleFactor: 1, mobile: false });
  await page.send("Page.addScriptToEvaluateOnNewDocument", {
    source: `localStorage.setItem("promptDockOpen", "false"); window.__QN_ENDPOINTS__ = ${JSON.stringify({ googleAccounts: standin.url, googleOauth: standin.url, googleApis: standin.url })};`,
  });
  await page.send("Page.navigate", { url: server.url });
  const waitFor = (probe, arg = null, timeout = 60_000) => page.waitForFunction(probe, arg, { timeout });
  // A button by its accessible name (its label, else its text), pressed once it is there.
  const pressButton = (name) => {
    const found = [...document.querySelectorAll("button")].find((button) => (button.getAttribute("aria-label") ?? button.textContent.trim()) === name);
    found?.click();
    return found !== undefined;
  };
  const button = (name) => waitFor(pressButton, name);
  const taskRows = (text) => [...document.querySelectorAll(".background-task-panel li")].filter((row) => row.textContent.includes(text)).length;
  const openSync = async () => {
    await button("Settings");
    await button("Sync");
    await waitFor(() => [...document.querySelectorAll("h1")].some((heading) => heading.textContent.trim() === "Sync"));
  };
  const openVault = async () => {
    await button("All Vault");
    await waitFor(() => document.querySelector(".justified-grid img") !== null);
  };
  const scroll = () => page.evaluate(scrollFrames, { frames: SCROLL_FRAMES, step: SCROLL_STEP_PX });
  const running = () => page.evaluate(taskRows, "Syncing…");

  // Connect and set up as a user would.
  await waitFor(() => window.__QN_ENDPOINTS__ !== undefined && document.querySelector(".app-titlebar-title") !== null);
  await openSync();
  await button("Connect Google Drive");
  let consent = "";
  while (!consent) {
    const log = await (await fetch(`${server.url}/test/log`)).json();
    consent = log.find((entry) => entry.command === "open_url")?.url ?? "";
    if (!consent) await new Promise((done) => setTimeout(done, 50));
  }
  const answer = await fetch(drive.toStandinUrl(standin, consent), { redirect: "manual" });
  await fetch(new URL(answer.headers.get("location")));
  await button("Set up and continue");
  await waitFor(() => [...document.querySelectorAll("[role=dialog]")].some((dialog) => /Before you sync/.test(dialog.textContent)));
  for (const type of ["keyDown", "keyUp"])
    await page.send("Input.dispatchKeyEvent", { type, key: "Escape", code: "Escape", windowsVirtualKeyCode: 27 });
  await waitFor(() => !document.querySelector("[role=dialog]"));
  // The rows count as pushed: what is left to send is the originals.
  await invoke("set_app_setting", { key: `sync_last_pushed_bundle_version_${P}`, value: "2" });
  await invoke("set_app_setting", { key: `sync_push_cursor_${P}`, value: "9999-12-31 23:59:59" });

  // Warm up: every page of the path the passes scroll, loaded once.
  await openVault();
  await scroll();
  const without = [args["cpu-profile"] ? await cpuProfile(page, scroll) : await scroll()];

  // The upload, started from the Sync page, then the vault scrolled while it runs.
  await openSync();
  await button("Sync now");
  const size = await waitFor(() => [...document.querySelectorAll("body *")].find((node) => node.children.length === 0 && /^Sync size: /.test(node.textContent))?.textContent);
  console.log(`pre-flight: ${size}`);
  await page.evaluate(countRedraws, [".sync-card", ".background-task-panel"]);
  const started = performance.now();
  await button("Start sync");
  // The first file's progress: after the pre-flight and the first uploads, seconds on a loaded machine.
  await waitFor(() => [...document.querySelectorAll("[role=status]")].some((status) => /files done/.test(status.textContent)), null, 300_000);
  await new Promise((resume) => setTimeout(resume, 3000));
  const onSyncPage = await page.evaluate(readRedraws);
  await openVault();
  await page.evaluate(countRedraws, [".background-task-panel"]);
  const during = [];
  for (let pass = 0; pass < PASSES && (await running()) > 0; pass += 1) {
    const intervals = pass === 0 && args["cpu-profile"] ? await cpuProfile(page, scroll) : await scroll();
    if ((await running()) > 0) during.push(intervals);
  }
  const onVault = await page.evaluate(readRedraws);
  await waitFor(taskRows, "Sync complete", 600_000);
  const uploadSeconds = (performance.now() - started) / 1000;
  const uploaded = standin.log.filter((entry) => entry.multipart && entry.status === 200).length;
  for (let pass = 0; pass < PASSES - 1; pass += 1) without.push(await scroll());
  if (during.length === 0) throw new Error("the upload ended before a whole pass was scrolled: run with more --files");

  const p95 = (list) => median(list.map((intervals) => percentile(intervals, 0.95)));
  const withoutP95 = p95(without);
  const duringP95 = p95(during);
  console.log(`upload: ${uploaded} files in ${uploadSeconds.toFixed(1)} s (stand-in drive on 127.0.0.1)`);
  for (const [index, intervals] of during.entries()) console.log(`vault scroll during the upload, pass ${index + 1}: ${frameLine(intervals)}`);
  for (const [index, intervals] of without.entries()) console.log(`reference, the same scroll without a sync, pass ${index + 1}: ${frameLine(intervals)}`);
  console.log(
    `frame p95 during the upload ${duringP95.toFixed(1)} ms vs ${withoutP95.toFixed(1)} ms without (median of passes): ` +
      `${(((duringP95 - withoutP95) / withoutP95) * 100).toFixed(1)} % (goal: within 10 %)`,
  );
  const rate = ({ counts, seconds }, selector) => `${(counts[selector] / seconds).toFixed(1)}/s (${counts[selector]} in ${seconds.toFixed(1)} s)`;
  console.log(`redraws on the Sync page during the run: card ${rate(onSyncPage, ".sync-card")}, panel ${rate(onSyncPage, ".background-task-panel")} (goal: at most 10/s)`);
  console.log(`redraws of the panel on the vault during the run: ${rate(onVault, ".background-task-panel")} (goal: at most 10/s)`);
} finally {
  await browser.close();
  await standin.stop();
  const exited = new Promise((done) => server.child.once("exit", done));
  server.child.kill("SIGTERM");
  await exited;
  rmSync(pageDir, { recursive: true, force: true });
}
